// libFuzzer target: see README.md.
#include "fuzz_target.h"

BW_FUZZ_TARGET(fuzz_checks::check_coco)
