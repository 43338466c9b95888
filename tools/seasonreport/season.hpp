// season.hpp: what a season's output directory says about the season: its dates, members and
// their kinds of input, the analysis, the programs and the run, from the workflow's season.json
// when it is there, else from the names of the files the run left.
//
// season.json (written by the workflow into the output directory):
//   {"format": "precip-season 1",
//    "config": "/abs/season.yaml", "output": "/abs/out",
//    "dates": ["2024-07-01", ... 30 dates],
//    "members": [{"name": "cn", "pattern": "/abs/forecasts/cn/gempak_{ymd}.txt",
//                 "kind": "auto", "days": {"listing": 15, "record": 15},
//                 "select": {"shortName": "tp"}}, ... nine members in order],
//    "analysis": {"pattern": "/abs/st4/st4_conus.{ymd}12.24h.grb2", "kind": "auto",
//                 "days": {"grib": 30}},
//    "maps": {"prob.dat": [1, 4, 8], "ST4.dat": [1]},
//    "programs": {"ensverify": "VERSION TEXT", ...},
//    "run": {"started": "2024-08-01T10:00:00Z", "finished": "2024-08-01T10:03:12Z",
//            "host": "node1", "cores": 2, "slurm": false}}
// Every member is optional; what is missing is shown as not recorded.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace seasonreport {

using pairs = std::vector<std::pair<std::string, std::string>>;

struct member_info {
  std::string name, pattern, kind;
  pairs days;    // kind -> how many days
  pairs select;  // GRIB keys that pick the message
};

struct season_info {
  std::string dir;
  bool from_json = false;
  std::string note;  // why season.json was not used, empty when it was
  std::vector<std::string> dates;
  std::vector<member_info> members;
  member_info analysis;
  std::string config, output;
  pairs programs, run;
};

season_info read_season(const std::string& dir);

}  // namespace seasonreport
