#pragma once
// `lzh x`: extracts an archive below a folder without ever writing outside it or through a
// symbolic link: every folder on the way is opened with no-follow, every file is created
// anew with no-follow (an existing one is replaced only with `force`, and never a link), and
// each file gets its time from the header.

#include <string>
#include <vector>

namespace lzh_tool {

// Extracts `archive` below `folder` (made when missing); only the entries named in `names`
// when it is not empty (a name given for a folder takes what lies below it). Returns the
// exit status of the tool (tarnwick-lzh.1): 0, 1 a named entry not found, 4 archive damaged,
// 5 cannot write, 10 an existing file or a symbolic link in the way.
int extract(const char* archive, const char* folder, const std::vector<std::string>& names,
            bool force);

}  // namespace lzh_tool
