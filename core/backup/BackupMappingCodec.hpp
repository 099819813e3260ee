// The text of the backup mapping and of its journal lines (see BackupMappingStore).
//
// Plain JSON, read and written here by hand because an unchanged run does little besides
// reading it: a general JSON library spends more on a mapping of 10,000 files than the
// walk of those files costs.
//
// Names are bytes, and a file name need not be UTF-8. Strings are written as UTF-8 with
// JSON's escapes, and every byte that is not part of a well-formed UTF-8 sequence as the
// escape "\u0080"…"\u00ff" of its value, which the reader turns back into that byte (the
// writer never escapes a real character in that range), so any name survives unchanged
// and the file stays valid UTF-8 JSON.
#pragma once

#include <string>
#include <string_view>

#include "core/backup/BackupMapping.hpp"

namespace riro::BackupMappingCodec {

// {"version":1,"roots":{path:{"id":…,"remoteFolderID":…}},"folders":{key:id},
//  "files":{key:[remoteID,size,mtimeNs,ctimeNs,inode]}}
std::string encode(const BackupMapping& mapping);

// Throws std::runtime_error saying what is wrong and at which byte, for text that is not
// such a mapping (another version included).
BackupMapping decode(std::string_view text);

// One journal line each, without the line break: ["f",key,remoteID,size,mtimeNs,ctimeNs,
// inode], ["d",key,remoteID], ["r",path,{"id":…,"remoteFolderID":…}].
std::string fileLine(const std::string& key, const MappedFile& file);
std::string folderLine(const std::string& key, const std::string& remoteID);
std::string rootLine(const std::string& path, const MappedRoot& root);

// Applies one journal line to `mapping`; false, and `mapping` untouched, for a line that
// is not one (a torn last write).
bool replay(BackupMapping& mapping, std::string_view line);

}  // namespace riro::BackupMappingCodec
