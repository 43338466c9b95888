// windows_grib.hpp: accumulation windows over GRIB inputs: a message's time keys, and the one
// field a window makes of the inputs (see windows.hpp for the rules).
#pragma once

#include "grib2rec.hpp"
#include "windows.hpp"

// The time keys and what a message holds, read through ecCodes from a message already selected
// (edition 1 or 2): reference time, interval, parameter and units; `grid` is left to the caller.
// A message that is not an accumulation (typeOfStatisticalProcessing 1 in edition 2,
// timeRangeIndicator 4 in edition 1), whose steps are not whole minutes, that accumulates over
// no time, or whose reference time is no date stops the tool through tool_fail, operation
// "read", file place.file, naming the message and the key.
window_part window_part_of(grib_handle* h, const grib_place& place);

// The field of a.window made of the messages of a.in that `filter` selects. The inputs are read
// twice: once for the keys of every message (no values decoded), then for the values of the
// messages the plan takes, each added into the sum as it arrives. Every message selected must be
// an accumulation (window_part_of); a Record file among the inputs, or a window that cannot be
// made (plan_window's refusal, a difference below the noise floor) stops the tool with one line,
// operation a.window->text. The field's place is that of the first message added.
source_field combine_window(const grib2rec_args& a, const grib_filter& filter);
