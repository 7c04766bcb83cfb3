/* The public header as a C11 caller compiles it: its layout assertions then
 * hold as _Static_assert, and the C half of every declaration is valid C. */
#include "kelmora.h"

int kelmora_c_caller_sees_the_outcome(DRIVE_STRUCT *drive) {
    test_unit_ready(drive);
    return drive_outcome_class(drive) == KELMORA_OUTCOME_GOOD && drive_outcome_to_string(drive) != NULL;
}
