/*
 * Tests that fix the tables' text: NaN as "NA", doubles and float thresholds as the shortest text
 * that reads back exactly, empty fields keeping their commas, interval columns as three fields in
 * every case, and the day and header columns.
 */
#include "csv.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace scorekit;

TEST(Number, WrittenBackExactlyAndNaForUndefined) {
  EXPECT_EQ(number(std::numeric_limits<double>::quiet_NaN()), "NA");
  EXPECT_EQ(number(0.5), "0.5");
  EXPECT_EQ(number(0.0), "0");
  for (double v : {0.1, 1.0 / 3, 0.8721252869198088, 1e-300, -3.0})
    EXPECT_EQ(std::stod(number(v)), v) << number(v);
}

TEST(CsvLine, FieldsJoinedByCommasAndEndedByALineEnd) {
  // Each case carries its reason, which SCOPED_TRACE prints when the case fails.
  struct Case { const char* why; std::string got, want; };
  const Case cases[] = {
      {"fields in order, one comma between two", csv_line({"0.254", "all", "12"}), "0.254,all,12\n"},
      {"one field: no comma", csv_line({"x"}), "x\n"},
      {"empty fields keep their place", csv_line({"a", "", "b", ""}), "a,,b,\n"},
      {"an empty first field keeps its place too", csv_line({"", "b"}), ",b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(IntervalFields, ThreeColumnsEachAfterAComma) {
  const interval ci{0.125, 0.5, 3};
  EXPECT_EQ(interval_fields(&ci), ",0.125,0.5,3");
  // An interval with no defined replicate still writes three fields: NA for both ends and the
  // count of replicates left out.
  const interval none{std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::quiet_NaN(), 200};
  EXPECT_EQ(interval_fields(&none), ",NA,NA,200");
  EXPECT_EQ(interval_fields(nullptr), ",,,");  // a day's row: the table stays rectangular
}

// Thresholds and days as every scoring tool writes them: a threshold reads back as the same
// float, and the label of a chart carries it in mm.
TEST(Csv, ThresholdsAndDays) {
  const struct {
    float threshold;
    const char *text, *label;
  } cases[] = {{0.254f, "0.254", "\u2265 0.254 mm"},
               {2.54f, "2.54", "\u2265 2.54 mm"},
               {19.05f, "19.05", "\u2265 19.05 mm"},
               {50.8f, "50.8", "\u2265 50.8 mm"}};
  for (const auto& c : cases) {
    EXPECT_EQ(scorekit::threshold_text(c.threshold), c.text);
    // Reading the text back as a float must give the very threshold, so a table's threshold
    // matches the value it was made from.
    EXPECT_EQ(std::stof(scorekit::threshold_text(c.threshold)), c.threshold);
    EXPECT_EQ(scorekit::threshold_label(c.threshold), c.label);
  }
  EXPECT_EQ(scorekit::day_text(0), "all");
  EXPECT_EQ(scorekit::interval_header("bs"), ",bs_low,bs_high,bs_na");
  EXPECT_EQ(scorekit::day_text(30), "30");
}
