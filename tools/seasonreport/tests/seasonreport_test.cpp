// seasonreport_test.cpp: the readers, the page's escaping and inline SVG, the scores formed
// again from per-day rows, the paired comparison of crafted systems, and the tool's boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "html.hpp"
#include "pool.hpp"
#include "report.hpp"
#include "tables.hpp"
#include "testkit.hpp"
#include "toolkit.hpp"

namespace sr = seasonreport;

namespace {

// Each case gives the text, whether parsing succeeds, the row count on success, or a fragment
// expected in `why` on failure.
TEST(SeasonReportTables, CsvAndJsonReadOrSayWhy) {
  struct Case { const char* why; const char* text; bool ok; std::size_t rows; const char* says; };
  const Case csv[] = {
      {"header and two rows, CRLF ends", "a,b\r\n1,2\r\n3,NA\r\n", true, 2, ""},
      {"blank lines are skipped", "a\n\n1\n\n", true, 1, ""},
      {"a short row is a damaged table", "a,b\n1\n", false, 0, "line 2 has 1 fields"},
      {"nothing at all", "", false, 0, "no header"},
  };
  for (const Case& c : csv) {
    SCOPED_TRACE(c.why);
    sr::table t;
    std::string why;
    EXPECT_EQ(sr::parse_csv(c.text, t, why), c.ok);
    if (c.ok) {
      EXPECT_EQ(t.rows.size(), c.rows);
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
  }
  struct Num { const char* field; double want; };
  // Exact equality: number must read the shortest forms back to the same double, including one
  // near the bottom of the double range.
  for (const Num& n : {Num{"0.1", 0.1}, Num{"1e-300", 1e-300}, Num{"-2", -2}})
    EXPECT_EQ(sr::number(n.field), n.want) << n.field;
  // A number with trailing text is NaN, not its leading part.
  for (const char* f : {"NA", "", "1.5x", "nan?"}) EXPECT_TRUE(std::isnan(sr::number(f))) << f;

  const Case js[] = {
      {"escapes and a surrogate pair", R"({"a": "x\"<\u00e9\ud83d\ude00", "n": [1, 2.5, true, null]})", true, 0, ""},
      {"unclosed string", R"({"a": "x)", false, 0, "not closed"},
      {"trailing text", R"({} x)", false, 0, "text after"},
      {"deep nesting is refused, not recursed into", nullptr, false, 0, "deeper than 64"},
  };
  for (const Case& c : js) {
    SCOPED_TRACE(c.why);
    // A null text means 100000 opening brackets, far past 64 levels, so the parser must stop on
    // depth rather than recurse until the stack runs out.
    const std::string text = c.text ? c.text : std::string(100000, '[');
    sr::json j;
    std::string why;
    EXPECT_EQ(sr::parse_json(text, j, why), c.ok);
    if (!c.ok) {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    } else {
      EXPECT_EQ(j["a"].str, "x\"<\xc3\xa9\xf0\x9f\x98\x80");
      ASSERT_EQ(j["n"].items.size(), 4u);
      EXPECT_EQ(j["n"].items[1].num, 2.5);
      // An absent member is a null value, not an error.
      EXPECT_TRUE(j["missing"].is(sr::json::kind::null));
    }
  }
}

// Each invalid or control byte becomes one replacement character (EF BF BD), and an overlong form
// is replaced byte by byte, so no decoder can read it as '<'.
TEST(SeasonReportPage, OutsideTextIsEscaped) {
  struct Case { const char* why; std::string in, out; };
  const Case cases[] = {
      {"markup", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"quotes and ampersand", "a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
      {"UTF-8 kept", "\xe2\x89\xa5 0.254 mm", "\xe2\x89\xa5 0.254 mm"},
      {"invalid UTF-8 and control bytes replaced", std::string("a\xff\x01z", 4), "a\xef\xbf\xbd\xef\xbf\xbdz"},
      {"an overlong encoding of < is not let through", "\xc0\xbc", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(sr::esc(c.in), c.out);
  }
  // Three, two and one input bytes give no, one and two '=' of padding.
  EXPECT_EQ(sr::base64("Man"), "TWFu");
  EXPECT_EQ(sr::base64("Ma"), "TWE=");
  EXPECT_EQ(sr::base64("M"), "TQ==");
  EXPECT_EQ(sr::shown(0.123456789), "0.1235");
  EXPECT_EQ(sr::shown(NAN), "NA");
}

TEST(SeasonReportPage, InlineSvgIdsArePrefixedAndForeignContentRefused) {
  // Shaped like a drawing-library SVG: a glyph symbol, a clip path and an embedded image, each
  // used by reference to its id.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"480px\" height=\"360px\" viewBox=\"0 0 480 360\">"
      "<defs><symbol id=\"glyph0-1\"><path d=\"M 0 0\"/></symbol><clipPath id=\"clip1\"><rect/></clipPath>"
      "<image id=\"image3\" xlink:href=\"data:image/png;base64,AAAA\"/></defs>"
      "<g clip-path=\"url(#clip1)\"><use xlink:href=\"#glyph0-1\" x=\"1\"/><use xlink:href=\"#image3\"/></g></svg>\n";
  std::string out, why;
  // The prefix keeps ids distinct when several charts are inlined in one page.
  ASSERT_TRUE(sr::inline_svg(doc, "c-roc-", out, why)) << why;
  struct Has { const char* why; const char* text; bool present; };
  const Has checks[] = {
      {"glyph id prefixed", "id=\"c-roc-glyph0-1\"", true},
      {"glyph reference prefixed", "xlink:href=\"#c-roc-glyph0-1\"", true},
      {"clip reference prefixed", "url(#c-roc-clip1)", true},
      {"embedded PNG kept", "xlink:href=\"data:image/png;base64,AAAA\"", true},
      {"no unprefixed id left", "id=\"glyph", false},
      {"no XML declaration inside the page", "<?xml", false},
      {"fixed height dropped so it scales", "height=\"360px\"", false},
      {"width kept as the largest size", "width:480px", true},
  };
  for (const Has& h : checks) {
    SCOPED_TRACE(h.why);
    EXPECT_EQ(out.find(h.text) != std::string::npos, h.present) << out;
  }
  struct Bad { const char* why; std::string svg; };
  // Every one of these must be refused outright, including an event attribute in mixed case after
  // a tab.
  const Bad bad[] = {
      {"a script", "<svg><script>alert(1)</script></svg>"},
      {"an event attribute", "<svg><rect onload=\"alert(1)\"/></svg>"},
      {"an event attribute after a tab", "<svg><rect\tONclick = \"x\"/></svg>"},
      {"a reference to another file", "<svg><use xlink:href=\"other.svg#a\"/></svg>"},
      {"an image from the network", "<svg><image href='http://example.com/a.png'/></svg>"},
      {"a style url from the network", "<svg><rect style=\"fill:url(http://x/y)\"/></svg>"},
      {"a foreign object", "<svg><foreignObject><div/></foreignObject></svg>"},
      {"no svg at all", "<html></html>"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.why);
    EXPECT_FALSE(sr::inline_svg(b.svg, "p-", out, why));
  }
}

// The families' all-days scores formed again from the per-day rows equal the tables' own
// all-days rows, for every key of the crafted season.
TEST(SeasonReportPool, DaysPooledGiveTheAllDaysRows) {
  testkit::scratch s;
  tool_start("seasonreport_test");
  // Default options: seed 7, 30 days, all tables.
  fixture::write_season({s.path("a")});
  std::vector<std::string> notes;
  const auto sums = sr::read_sums(s.path("a/scores"), notes);
  EXPECT_TRUE(notes.empty());
  int keys[4] = {0, 0, 0, 0};
  // For each key read_sums finds, pools the 30 day rows and compares every score with the table's
  // own all row.
  for (const auto& [k, d] : sums) {
    ++keys[int(k.f)];
    SCOPED_TRACE(std::string(sr::file_of(k.f)) + " " + k.threshold + " " + k.width);
    ASSERT_EQ(d.days, 30);
    const std::vector<double> ones(30, 1.0);
    const std::vector<double> v = sr::pooled_scores(k.f, d, ones);
    const auto defs = sr::scores_of(k.f);
    for (std::size_t j = 0; j < defs.size(); ++j) {
      SCOPED_TRACE(defs[j].name);
      ASSERT_FALSE(std::isnan(d.all[j]));
      // Relative tolerance 1e-9, absolute for values below 1.
      EXPECT_NEAR(v[j], d.all[j], 1e-9 * std::max(1.0, std::fabs(d.all[j])));
    }
  }
  EXPECT_EQ(keys[int(sr::family::prob)], 8);
  EXPECT_EQ(keys[int(sr::family::contingency)], 8);
  // Eight thresholds times widths 1, 5 and 11 give 24 FSS keys; CRPS has a single key.
  EXPECT_EQ(keys[int(sr::family::fss)], 24);
  EXPECT_EQ(keys[int(sr::family::crps)], 1);
}

// First difference with this family, score name, threshold and width, or null; width is "" except
// for FSS.
const sr::difference* find(const std::vector<sr::difference>& ds, sr::family f, const char* score,
                           const char* thr, const char* width = "") {
  for (const sr::difference& d : ds)
    if (d.k.f == f && std::string(d.score->name) == score && d.k.threshold == thr && d.k.width == width)
      return &d;
  return nullptr;
}

// System B is system A with known changes: 20 more hits (and 20 fewer misses) every day at
// 0.254 mm, a Brier score 1.2 times A's every day at 2.54 mm, a CRPS 0.1 mm larger every day,
// and at 6.35 mm 6 more hits on odd days and 5 fewer on even days.
TEST(SeasonReportCompare, DifferencesAndScorecardAsConstructed) {
  testkit::scratch s;
  tool_start("seasonreport_test");
  fixture::write_season({s.path("a")});
  fixture::options b{s.path("b")};
  b.hits_shift = 20, b.mixed_shift = 6, b.bs_factor = 1.2, b.crps_shift = 0.1;
  fixture::write_season(b);
  std::vector<std::string> notes;
  const auto sa = sr::read_sums(s.path("a/scores"), notes), sb = sr::read_sums(s.path("b/scores"), notes);
  const std::vector<sr::difference> ds = sr::compare_systems({sa, sb}, 400, 11);

  // POD at 0.254 mm: a + c is unchanged, so the difference is 600 / sum(a + c).
  const auto& c0 = sa.at(sr::key{sr::family::contingency, "0.254", ""});
  double ac = 0;
  // c0.s holds four numbers per day, entries 0 and 2 taken as a and c. B moves 20 from c to a on
  // each of 30 days, so a + c is unchanged and POD rises by 600 / sum(a + c).
  for (int d = 0; d < 30; ++d) ac += c0.s[d * 4 + 0] + c0.s[d * 4 + 2];
  const auto& bs1 = sa.at(sr::key{sr::family::prob, "2.54", ""});
  // all[0] is BS; B's is 1.2 times A's on every day and so in total, giving a difference of 0.2
  // times bs_a.
  const double bs_a = bs1.all[0];

  struct Case { const char* why; sr::family f; const char* score; const char* thr; double diff; int verdict; };
  const Case cases[] = {
      {"more hits every day: POD up, surely", sr::family::contingency, "pod", "0.254", 600 / ac, 2},
      {"more hits, same false alarms: FAR down, surely", sr::family::contingency, "far", "0.254", NAN, 2},
      {"CSI up, surely", sr::family::contingency, "csi", "0.254", NAN, 2},
      {"BS 1.2 times every day: A surely better", sr::family::prob, "bs", "2.54", 0.2 * bs_a, -2},
      {"CRPS 0.1 mm more every day: A surely better", sr::family::crps, "crps", "", 0.1, -2},
      {"hits up on odd days, down on even: B better, not surely", sr::family::contingency, "pod", "6.35", NAN, 1},
      {"an unchanged score: no difference", sr::family::contingency, "ets", "12.7", 0, 0},
      {"unchanged FSS: no difference", sr::family::fss, "fss", "25.4", 0, 0},
      {"unchanged ROC area: no difference", sr::family::prob, "roc_area", "0.254", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // FSS is looked up at width "5".
    const sr::difference* d = c.f == sr::family::fss ? find(ds, c.f, c.score, c.thr, "5") : find(ds, c.f, c.score, c.thr);
    ASSERT_NE(d, nullptr);
    if (!std::isnan(c.diff)) {
      EXPECT_NEAR(d->diff, c.diff, 1e-9 * std::max(1.0, std::fabs(c.diff)));
    }
    EXPECT_EQ(d->verdict, c.verdict);
    // The interval always holds the difference, with 1e-12 of slack for rounding.
    EXPECT_LE(d->low, d->diff + 1e-12);
    EXPECT_GE(d->high, d->diff - 1e-12);
    // An unchanged score must give an interval of exactly zero.
    if (c.verdict == 0 && c.diff == 0) {
      EXPECT_EQ(d->low, 0);
      EXPECT_EQ(d->high, 0);
    }
    if (c.verdict == 1) {
      // "Not surely" means the interval straddles zero.
      EXPECT_TRUE(d->low < 0 && d->high > 0) << d->low << " " << d->high;
    }
  }
  // A shift the same every day moves every replicate alike: CRPS's interval is the shift.
  const sr::difference* crps = find(ds, sr::family::crps, "crps", "");
  EXPECT_NEAR(crps->low, 0.1, 1e-9);
  EXPECT_NEAR(crps->high, 0.1, 1e-9);
}

TEST(SeasonReportCompare, OneSeedGivesTheSameIntervals) {
  testkit::scratch s;
  tool_start("seasonreport_test");
  fixture::write_season({s.path("a")});
  fixture::options b{s.path("b")};
  b.mixed_shift = 6;
  fixture::write_season(b);
  // Seasons a and b, 300 replicates and seed 5.
  const sr::compare_options o{{s.path("a"), s.path("b")}, 300, 5};
  const sr::comparison one = sr::compare_seasons(o), two = sr::compare_seasons(o);
  EXPECT_EQ(one.csv, two.csv);
  sr::compare_options other = o;
  other.seed = 6;
  EXPECT_NE(sr::compare_seasons(other).csv, one.csv) << "another seed draws other days";
  sr::table t;
  std::string why;
  ASSERT_TRUE(sr::parse_csv(one.csv, t, why)) << why;
  // difference_low must be column 8 of the comparison's CSV.
  EXPECT_EQ(t.col("difference_low"), 8);
  EXPECT_GT(t.rows.size(), 100u);
}

// One run of the tool: its arguments, expected exit status, stderr fragment and whether the page
// exists afterwards.
struct tool_case {
  const char* why;
  std::vector<std::string> args;
  int status;
  const char* says;  // in the one stderr line
  bool page;         // the output page exists afterwards
};

TEST(SeasonReportTool, RefusalsAndPages) {
  testkit::scratch s;
  tool_start("seasonreport_test");
  // "same" equals a, "later" starts a day later, and "obs" differs in one byte of ST4.dat.
  fixture::write_season({s.path("a")});
  fixture::write_season({s.path("same")});
  fixture::options later{s.path("later")};
  later.first_date = "2024-07-02";
  fixture::write_season(later);
  fixture::options obs{s.path("obs")};
  obs.obs_byte = 1;
  fixture::write_season(obs);
  const std::string out = s.path("out.html");
  const tool_case cases[] = {
      {"a season's page", {s.path("a"), "-o", out}, 0, "", true},
      {"two comparable systems", {"--compare", s.path("a"), s.path("same"), "-o", out, "--boot", "50"}, 0, "", true},
      {"dates differ: refused naming the first", {"--compare", s.path("a"), s.path("later"), "-o", out},
       2, "day 1 is 2024-07-02", false},
      {"the Observation files differ: refused", {"--compare", s.path("a"), s.path("obs"), "-o", out},
       2, "Observation files differ", false},
      {"no such directory", {s.path("none"), "-o", out}, 2, "No such file", false},
      {"one system is no comparison", {"--compare", s.path("a")}, 2, "two season directories", false},
      {"a bad replicate count", {"--compare", s.path("a"), s.path("same"), "--boot", "-3"}, 2, "--boot", false},
      {"a name is a season page's", {"--compare", s.path("a"), s.path("same"), "--name", "x", "-o", out}, 2,
       "--name goes with a season's page", false},
      {"an unwritable output", {s.path("a"), "-o", s.path("no/dir/x.html")}, 2, "No such file", false},
  };
  for (const tool_case& c : cases) {
    SCOPED_TRACE(c.why);
    // Removing the page first makes the exists check reflect this run only.
    std::remove(out.c_str());
    const testkit::run_result r = testkit::run("seasonreport", s.dir, c.args, 60);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      // A refusal is a single stderr line beginning "seasonreport: ".
      EXPECT_EQ(testkit::lines(r.err).size(), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("seasonreport: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(testkit::exists(out), c.page);
  }
  // The comparison given no --csv has left compare.csv in the directory it ran in.
  EXPECT_TRUE(testkit::exists(s.path("compare.csv")));
  // A season's name, as a campaign gives it, titles the page, escaped as every outside text.
  const testkit::run_result named = testkit::run("seasonreport", s.dir, {"a", "-o", out, "--name", "<b>x&y</b>"}, 60);
  ASSERT_EQ(named.status, 0) << named.err;
  const std::string page = testkit::read_file(out);
  EXPECT_NE(page.find("<title>Season report: &lt;b&gt;x&amp;y&lt;/b&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Season report: &lt;b&gt;x&amp;y&lt;/b&gt;</h1>"), std::string::npos);
  // No raw markup from the name may reach the page.
  EXPECT_EQ(page.find("<b>x"), std::string::npos);
  const testkit::run_result h = testkit::run("seasonreport", s.dir, {"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("usage: seasonreport DIR"), std::string::npos);
}

// The page of the same outputs is the same byte for byte (the season workflow compares runs that
// way): its nonce comes from its content, is the one its script carries, and changes with it.
TEST(SeasonReportPage, SameOutputsGiveTheSamePage) {
  testkit::scratch s;
  tool_start("seasonreport_test");
  fixture::write_season({s.path("a")});
  fixture::options b{s.path("b")};
  b.first_date = "2024-08-01";
  fixture::write_season(b);
  // Text after `before` up to the next quote of either kind; empty when `before` is absent.
  auto nonce_of = [](const std::string& page, const std::string& before) {
    const std::size_t at = page.find(before);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + before.size();
    return page.substr(from, page.find_first_of("'\"", from) - from);
  };
  // Two runs of the tool (a process draws its charts' ids from counters of its own).
  auto page_of = [&](const std::string& dir, const std::string& out) {
    // Runs inside the season's directory with "." as the season, so the page cannot depend on the
    // directory's path.
    const testkit::run_result r = testkit::run("seasonreport", s.path(dir), {".", "-o", s.path(out)}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    return testkit::read_file(s.path(out));
  };
  const std::string one = page_of("a", "one.html"), two = page_of("a", "two.html");
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(one == two) << "two runs on the same outputs gave different pages";
  const std::string nonce = nonce_of(one, "script-src 'nonce-");
  // 24 base64 characters are 16 bytes with padding.
  EXPECT_EQ(nonce.size(), 24u) << "128 bits in base64";
  EXPECT_EQ(nonce_of(one, "<script nonce=\""), nonce);
  const std::string other = page_of("b", "other.html");
  // Season b differs only in its dates, which is enough to change the nonce.
  EXPECT_NE(nonce_of(other, "script-src 'nonce-"), nonce);
  EXPECT_EQ(nonce_of(other, "<script nonce=\""), nonce_of(other, "script-src 'nonce-"));
  EXPECT_NE(sr::content_nonce("a"), sr::content_nonce("b"));
  EXPECT_EQ(sr::content_nonce("ab"), sr::content_nonce("ab"));
  // So is a comparison's page (a campaign compares its runs the same way), which names its table.
  auto compare_of = [&](const std::string& into) {
    // Both runs use the same relative names "a" and "a2" and a CSV named july.csv, in separate
    // directories, so only the output paths differ.
    std::filesystem::create_directory(s.path(into));
    const testkit::run_result r = testkit::run(
        "seasonreport", s.dir,
        {"--compare", "a", "a2", "-o", s.path(into + "/c.html"), "--csv", s.path(into + "/july.csv"), "--boot", "50"},
        60);
    EXPECT_EQ(r.status, 0) << r.err;
    return testkit::read_file(s.path(into + "/c.html"));
  };
  fixture::write_season({s.path("a2")});
  const std::string c1 = compare_of("one");
  ASSERT_FALSE(c1.empty());
  EXPECT_TRUE(c1 == compare_of("two")) << "two comparisons of the same seasons gave different pages";
  // The page names its CSV by file name alone.
  EXPECT_NE(c1.find("Also written as july.csv."), std::string::npos);
}

// A page is whole whatever is missing: every section is there, and what was not computed says so.
TEST(SeasonReportPage, MissingTablesAndChartsAreNamed) {
  testkit::scratch s;
  tool_start("seasonreport_test");
  fixture::options o{s.path("a")};
  o.ensscores = false;
  o.svg_charts = false;
  o.season_json = false;
  fixture::write_season(o);
  // Calls season_page directly on a season lacking ensemble tables, SVG charts and season.json.
  const std::string page = sr::season_page(s.path("a"));
  struct Has { const char* why; const char* text; bool present; };
  const Has checks[] = {
      {"every section", "<section id=\"series\">", true},
      {"absent ensemble table named", "Not computed: scores/contingency.csv is absent.", true},
      {"absent chart named", "Performance diagram: not computed", true},
      {"PNG chart embedded for a missing SVG", "<figure class=\"chart\" id=\"c-roc\"><img", true},
      {"no season.json said", "The run left no season description", true},
      {"dates from the analyses' file names", "2024-07-01 to 2024-07-30 (30 days)", true},
      {"maps embedded", "src=\"data:image/png;base64,", true},
      {"nothing from outside", "src=\"http", false},
  };
  for (const Has& h : checks) {
    SCOPED_TRACE(h.why);
    // Each check is a substring search over the whole page.
    EXPECT_EQ(page.find(h.text) != std::string::npos, h.present);
  }
}

}  // namespace
