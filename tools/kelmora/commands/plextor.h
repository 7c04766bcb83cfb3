// Plextor recording options as the drive reports them.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "kelmora.h"
#include "output/output.h"

namespace kelmora_tool {

struct VariRecState {
    bool on = false;
    int power = 0;     // catalogue SETTING_SIGNED_STEP
    int strategy = 0;  // SETTING_LEVEL_0_6 for CDs, SETTING_LEVEL_0_8 for DVDs
};

struct PoweRecState {
    bool on = false;
    int value = 0;  // the upper half of the drive's PoweRec field
};

// Each option the drive answered; empty where its query was rejected.
struct PlextorState {
    std::optional<bool> test_write;
    std::optional<int> gigarec;       // for the next recording, catalogue SETTING_GIGAREC_RATIO
    std::optional<int> disc_gigarec;  // the loaded disc's, 0 when it has none
    std::optional<VariRecState> varirec_cd, varirec_dvd;
    std::optional<PoweRecState> powerrec;
    std::optional<bool> hide_cdr, single_session;
    std::optional<bool> speed_read;
    std::optional<std::array<unsigned char, 8>> silent_mode;  // the drive's answer, uninterpreted
    std::optional<int> autostrategy_mode;
    std::optional<int> autostrategy_entries;
    std::optional<std::string> tla;

    bool any() const;
};

PlextorState read_plextor_state(DRIVE_STRUCT *drive);
void print_plextor_state(const PlextorState &state, int depth);
Json plextor_state_json(const PlextorState &state);

// Fails with exit_rejected, class "not_plextor", unless the drive's INQUIRY
// vendor is PLEXTOR or `force` is given: another maker's drive may take a
// Plextor vendor command for one of its own. Nothing is sent to the drive.
// `what` names what it then lacks ("quality scans").
void expect_plextor(int index, const DRIVE_STRUCT *drive, const std::string &what, bool force);

// The catalogue text of a value, else its hexadecimal byte.
std::string setting_name(int kind, int value);

}  // namespace kelmora_tool
