#include "platform/db/dao_engine.h"
namespace db { CopyResult snapshotCopy(const std::string&, const std::string&) { return {false, "not yet"}; } }
