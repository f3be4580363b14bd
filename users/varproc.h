// The named variables forms read and write: 40 built-in names on the active user's record and
// the one folder item, every other name through the variable list; the "$XX" escape form; and the
// expansion of {NAME} references in a text.
#pragma once

#include <cstdint>

#include "foundation/shortstring.h"
#include "users/userdb.h"

namespace qv::users {

using foundation::ShortString;

struct FolderItemType {
  ShortString F_DESC;  // at most 32 characters
  ShortString F_NAME;  // at most 8
  uint16_t F_ACC = 0;
  ShortString F_TAGS;  // at most 26
  uint16_t F_STYLE = 0;
  int32_t F_ICON = 0;
};

extern FolderItemType GlobFolderItem;
// While true the built-in names come first; otherwise every name goes to the variable list.
extern bool ScanAll;

constexpr int kBuiltinVars = 40;
// The built-in name of an id (1 to 40); empty for any other id.
ShortString BuiltinVarName(uint16_t id);

// Id of the built-in name written exactly so (capitals), or 65535.
uint16_t GetID(const ShortString& InVar);
ShortString GetVar(const ShortString& InVar);
void SetVar(const ShortString& InVar, const ShortString& NewVal);
// The same on a record of the caller's instead of the active user's (names that are no record
// variable still reach the folder item and the variable list).
ShortString GetUserVar(const UserType& u, const ShortString& InVar);
void SetUserVar(UserType& u, const ShortString& InVar, const ShortString& NewVal);
ShortString EncodeString(const ShortString& InString);
ShortString StandardDecode(const ShortString& InString);
// Self-referring values stop expanding after this many references in one call.
constexpr int kMaxExpansions = 256;
ShortString DecodeString(const ShortString& InString);

}  // namespace qv::users
