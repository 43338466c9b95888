// csv.hpp: the text of the scoring tools' tables, written alike by every tool that scores a
// season (probscores, ensscores, the season report's comparisons), so that a value reads the
// same in each table and a reader of one reads them all.
#pragma once

#include <initializer_list>
#include <string>

#include "bootstrap.hpp"

namespace scorekit {

// A score as written: "NA" for NaN (undefined), else the shortest text that reads back as the
// same double.
std::string number(double v);

// A CSV line from its fields: joined by commas (an empty field kept, also the first) and ended
// by a line end. Fields are written as given: the tables hold no commas, quotes or line ends.
std::string csv_line(std::initializer_list<std::string> fields);

// A threshold as the tables write it: the shortest text that reads back as the same float
// ("0.254", "2.54", "50.8").
std::string threshold_text(float threshold);

// A threshold as the charts name it: "\u2265 2.54 mm".
std::string threshold_label(float threshold);

// The day column of a table: "all" for 0 (the row of all days), else the day's number from 1.
std::string day_text(int day);

// The header of one score's interval columns, after a comma each: SCORE_low, SCORE_high and
// SCORE_na.
std::string interval_header(const char* score);

// The interval columns of one score, after a comma each: low, high (as number) and the
// replicates left out; three empty fields for no interval (a day's row).
std::string interval_fields(const interval* ci);

}  // namespace scorekit
