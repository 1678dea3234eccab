// SPDX-License-Identifier: MIT
// The synthesizer chips as constant descriptors, every fact about a chip in
// one place; one function per family computes a chip's register bytes into
// a buffer, apart from sending them. Nothing here touches the bus.
#ifndef PLLTUNE_PLL_PLL_CHIP_H
#define PLLTUNE_PLL_PLL_CHIP_H

#include <stdint.h>

#include "pll/pll_regs.h"
#include "pll/tsa6057.h"

#include <map>
#include <string>

// How a chip's bytes are made. Whether it adds an IF and whether its band
// byte follows the frequency are facts of its row, not of its family.
enum class PllFamily {
  crystal,  // divider over two bytes, control, band; step = crystal / reference divider: TSA5055, TSA5511
  band,     // the same bytes; a step of its own or of a table of ratios: SDA3302, TSA5522, TUA6034
  tsa6057,  // reference step chosen by a code, divider over three bytes
  tsa5059,  // a 17-bit divider, its top bits, the step's code and the prescaler in the control byte
};

// A band of a tuner whose band byte follows the frequency, as its module's
// switching points make it: the byte for receive frequencies up to up_to.
// A chip's bands are rows, lowest first, the last one up to any frequency.
struct PllBand {
  int64_t up_to;  // Hz
  int32_t byte;
};

// A step a chip can make: its code's bits as they sit in the control byte,
// and the reference ratio it divides the crystal by. A ratio that no data
// sheet at hand confirms is listed, and refused.
struct PllRatio {
  int32_t code;
  int32_t ratio;
  bool confirmed;
};

struct PllChip {
  const char* name;   // "tsa5055"
  const char* label;  // "TSA5055"
  PllFamily family;
  int32_t write_base;           // the write address at offset 0 (0xC0, 0xC4)
  uint8_t addresses[4];         // the write addresses the chip can be strapped to
  int32_t address_count;
  int32_t default_address;      // where the classic programs and plltune look
  int32_t max_divider;
  int32_t default_control;      // control byte
  int32_t default_band;         // band byte after init
  bool has_status;              // answers a status read at the write address + 1
  // crystal family (0 in the others' descriptors)
  int32_t reference_divider = 0;   // D: step = crystal / D
  int32_t default_crystal = 0;     // Hz
  // band family
  int32_t step = 0;                // Hz
  // The IF of the tuner the chip sits in, Hz: oscillator = receive + IF;
  // 0 where the frequency given is the oscillator's.
  int32_t intermediate_frequency = 0;
  // The band byte by frequency (band_count rows); none: the band byte is
  // the default or as set.
  const PllBand* bands = nullptr;
  int32_t band_count = 0;
  // tsa6057
  int32_t default_reference_code = 0;
  // The data sheet's upper limit of the synthesizer's RF input, the
  // oscillator (divider x step), Hz; 0 where no figure is at hand, and the
  // divider's range is all there is. A frequency above it is still sent.
  int64_t rf_high = 0;
  int64_t rf_low = 0;  // its lower limit, likewise

  // Steps chosen by a code in the control byte: step = crystal x prescale /
  // ratio, twice that with the switchable prescaler on. With no ratios the
  // step is fixed as above.
  const PllRatio* ratios = nullptr;
  int32_t ratio_count = 0;
  int32_t ratio_mask = 0;   // the code's bits in the control byte
  int32_t prescale = 1;     // a fixed prescaler before the divider (TSA5522: 8)
  // The switchable prescaler (the TSA5059's PE): its bit in the control
  // byte, and the oscillator above which the data sheet needs it on.
  int32_t prescaler_bit = 0;
  int64_t prescaler_above = 0;
  // The charge pump: its bits in the control byte, or in the last byte,
  // and the name of each setting, lowest first.
  int32_t pump_mask = 0;
  bool pump_in_last_byte = false;
  const char* const* pumps = nullptr;
  int32_t pump_count = 0;
  // The port outputs: their bits in the last byte (the band byte of a band
  // chip, which they then replace).
  int32_t port_mask = 0;
  // An auxiliary byte (TUA603x): written after the tuning, behind the
  // control byte with its test bits T2..T0 at 011.
  bool has_aux = false;
};

// Whether a tuning drives the oscillator outside the chip's data-sheet
// range: -1 below it, 1 above it, 0 inside or where no range is at hand.
inline int pll_outside_datasheet(const PllChip& chip, int64_t divider, int64_t step) {
  if (chip.rf_high > 0 && divider * step > chip.rf_high) return 1;
  if (chip.rf_low > 0 && divider * step < chip.rf_low) return -1;
  return 0;
}

// Every chip, a row each in the order the programs list them
// (pll/pll_chips.cpp): a new chip is a row there.
extern const PllChip pll_chip_rows[];
extern const int pll_chip_count;

// The chips as a list of pointers: for (const PllChip* chip : pll_chips).
struct PllChipList {
  const PllChip* const* begin() const;
  const PllChip* const* end() const;
  const PllChip* operator[](int i) const { return begin()[i]; }
};
constexpr PllChipList pll_chips{};

// The chips that have a module of the classic C API of their own
// (pll/tsa5055.h, ...), by name.
extern const PllChip& tsa5055_chip;
extern const PllChip& tsa5511_chip;
extern const PllChip& sda3302_chip;
extern const PllChip& tsa5523_chip;
extern const PllChip& tsa6057_chip;
// The chip called name, in any case ("TSA5511", "tsa5511"), or nullptr.
const PllChip* pll_find_chip(const char* name);

// Divider n into a record's two divider fields (bits 8-14, and the rest).
void pll_split_divider(int32_t n, int32_t* div1, int32_t* div2);
// The band byte for a receive frequency, by the chip's bands (a chip with
// none: its default band byte).
int32_t pll_band_byte(const PllChip& chip, int64_t freq);
// Whether the chip adds an IF of its own to the frequency given.
inline bool pll_has_if(const PllChip& chip) { return chip.intermediate_frequency > 0; }
// Whether its band byte follows the frequency.
inline bool pll_bands_by_frequency(const PllChip& chip) { return chip.band_count > 0; }
// Whether the chip can be strapped to the 8-bit write address.
bool pll_strapped_to(const PllChip& chip, int32_t address);

// The bus address base + offset; only its low 8 bits go on the bus.
int32_t pll_bus_address(int32_t base, int32_t offset);

// The families' computations on the drivers' records.
int32_t xtal_pll_init(const PllChip& chip, pll_xtal_regs* r, int32_t cont, int32_t xtal);
int32_t xtal_pll_calc(const PllChip& chip, pll_xtal_regs* r, int32_t freq, int32_t even);
int32_t band_pll_init(const PllChip& chip, pll_regs* r, int32_t cont);
int32_t band_pll_calc(const PllChip& chip, pll_regs* r, int32_t freq, int32_t even);
int32_t tsa6057_family_init(tsa6057_regs* r, int32_t ctl, int32_t code);
int32_t tsa6057_family_calc(tsa6057_regs* r, int32_t freq, int32_t code);
int32_t tsa6057_step_for(int32_t code);
// Places divider n into the record's three data bytes, for reference code.
void tsa6057_place_divider(tsa6057_regs* r, int32_t n, int32_t code);

// The bytes a write puts on the bus, the address byte first, into out;
// returns their count. The first four fields of either record (the first
// five of the TSA6057's, its step left out) follow the address.
constexpr int pll_max_bytes = 6;
int pll_record_bytes(const PllChip& chip, const pll_regs& r, int32_t offset, uint8_t* out);
int pll_record_bytes(const PllChip& chip, const pll_xtal_regs& r, int32_t offset, uint8_t* out);
int pll_record_bytes(const PllChip& chip, const tsa6057_regs& r, int32_t offset, uint8_t* out);

// The settings a program may give a chip; -1 takes the chip's default.
struct PllSettings {
  int32_t control = -1;
  int64_t xtal = -1;
  int32_t band = -1;
  int32_t reference_code = -1;  // TSA6057: 0 1 kHz, 0x40 10 kHz, else 25 kHz
  int64_t intermediate_frequency = -1;  // chips with an IF (pll_has_if), Hz
  bool even = false;
  bool nearest = false;  // the nearest step, not the one below
  // Chips with a table of steps, a prescaler, a charge pump, ports:
  int64_t step = -1;      // Hz: the nearest step the chip can make
  int prescaler = -1;     // 0 off, 1 on; -1 by frequency
  int charge_pump = -1;   // a setting of the chip's list, 0 the lowest
  int ports = -1;         // the port outputs, within the chip's port bits
  int aux = -1;           // the TUA603x's auxiliary byte; -1 none written
};

// The settings made concrete for a frequency: the step and the control and
// last bytes as they go out. fault says what the chip cannot do with them
// ("" when nothing): a step whose ratio is unconfirmed, or no whole number
// of hertz, a setting outside the chip's list.
struct PllSetup {
  int64_t step = 1;
  int32_t control = 0;
  int32_t last = 0;   // the band or port byte, as it goes out
  bool prescaler = false;
  std::string fault;
};
PllSetup pll_setup(const PllChip& chip, const PllSettings& settings, int64_t frequency);
// The settings a tuning puts in effect, as its bytes make them, where the
// chip has them: the switchable prescaler, the reference ratio of a table
// of steps, the charge pump, the port outputs.
struct PllInEffect {
  int prescaler = -1;  // 0 off, 1 on; -1 no switchable prescaler
  int ratio = 0;       // the reference ratio; 0 without a table of them
  int pump = -1;       // the charge pump setting's index (chip.pumps); -1 none
  int ports = -1;      // the port outputs' bits; -1 none
};
PllInEffect pll_in_effect(const PllChip& chip, const PllSetup& setup);
// The default step of a chip, and what its settings take, for listings.
int64_t pll_default_step(const PllChip& chip);
// A charge pump setting by its name ("1200uA", "high") or number: its
// index, or -1.
int pll_pump_named(const PllChip& chip, const std::string& name);
// The charge pump setting the chip's default bytes make (chips with one).
int pll_default_pump(const PllChip& chip);

// The frequencies whose divider fits the chip and tunes it to no negative
// frequency, low to high, in Hz (64 bits: the whole divider).
struct PllRange {
  int64_t low;
  int64_t high;
};
PllRange pll_range(const PllChip& chip, const PllSettings& settings);

// What a write for a frequency inside the range is, to a write address: the
// frequency rounded down to the step (to the nearest with settings.nearest).
struct PllTuning {
  int64_t divider;
  int64_t step;   // Hz
  int64_t tuned;  // Hz the chip is tuned to
  uint8_t bytes[pll_max_bytes];  // as sent, the address byte first
  int count;
  bool control_first;  // the control and band bytes before the divider
  uint8_t aux[3];      // a write of its own after it (address, control, aux)
  int aux_count;       // 0: none
  std::string fault;   // what the chip cannot do with the settings (PllSetup): not to be sent
  PllSetup setup;      // the settings as this tuning made them concrete
};
PllTuning pll_tuning(const PllChip& chip, const PllSettings& settings, int32_t address, int64_t frequency);

// The last divider written to each address of a bus. A tuning to a lower
// divider than the last goes out control and band bytes first, as the
// data sheets advise against needless charge-pump action: on the chips
// whose first data bit tells the divider from the control byte.
struct PllSent {
  std::map<int32_t, int64_t> last_divider;
};
// Orders t for the bus, and notes its divider as the last one sent there.
void pll_order_for_bus(const PllChip& chip, PllTuning* t, PllSent* sent);

// The status byte's flags (chips with a status read).
struct PllStatus {
  bool locked;          // FL, bit 6
  bool power_on_reset;  // POR, bit 7
  int adc;              // bits 0-2
};
PllStatus pll_decode_status(int status);

#endif
