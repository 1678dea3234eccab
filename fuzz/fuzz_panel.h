// SPDX-License-Identifier: MIT
// The panel a serve fuzz target asks: a TSA5511 on the bench, its bus
// opened once.
#ifndef PLLTUNE_FUZZ_PANEL_H
#define PLLTUNE_FUZZ_PANEL_H

#include "tools/panel.h"
#include "tools/plltune.h"

inline Panel& fuzz_panel() {
  static Panel* panel = [] {
    static Options o;
    o.port = "sim";
    const PllChip& chip = *pll_find_chip("tsa5511");
    open_bus(o, chip, chip.default_address);
    static PllSettings settings = settings_of(o, chip);
    return new Panel(o, chip, chip.default_address, settings);
  }();
  return *panel;
}

#endif
