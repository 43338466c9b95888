// listing.cpp: the Grid listing (being written).
#include "sampledata.hpp"
namespace sample {
void write_listing(const options&) {}
void write_text_file(const options&, const char*, const std::string&) {}
}  // namespace sample
