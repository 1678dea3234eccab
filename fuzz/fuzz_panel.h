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
    static Bus bus;
    open_bus(bus, o, chip, chip.default_address);
    static Tuner tuner = tuner_of(o, chip, chip.default_address);
    return new Panel(o, bus, tuner);
  }();
  return *panel;
}

#endif
