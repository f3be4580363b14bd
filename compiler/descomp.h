// Designs into compressed files named by their fingerprints, their bitmaps and icons into the
// resource list, and the resource list into RESLIST.DAT with the icons it names.
#pragma once

#include <cstdint>

#include "compiler/context.h"
#include "foundation/shortstring.h"

namespace qv::compiler {

// The designs every run compiles after the intro sequence, in this order.
inline constexpr const char* kSystemDesigns[] = {"LOGON.DES",    "NEWUSER.DES",  "USERPREF.DES",
                                                 "MSEARCH.DES",  "FSEARCH.DES",  "ORDERMAN.DES",
                                                 "ORDERLST.DES"};

// name: a design name without extension; a leading "*" enters it in the menu index as "D_" + name.
void CompDes(CompileContext& ctx, const foundation::ShortString& name);
// Scans a design for its images (copied, "IMG=" lines) and icons ("ICO=" lines).
void DecodeDes(CompileContext& ctx, const foundation::ShortString& path);
// "RES=" line, CompDes and DecodeDes for one design name.
void CompileDesign(CompileContext& ctx, const foundation::ShortString& name);
// Four hexadecimal digits of the icon's checksum, or "0" when the library lacks it.
foundation::ShortString GetIconCRC(CompileContext& ctx, int32_t id);
void CompAlso(CompileContext& ctx);
// A source that is listed but could not be read: reported once per run.
void NotRead(CompileContext& ctx, const foundation::ShortString& path, const std::string& why);
void ParseFile(CompileContext& ctx);

}  // namespace qv::compiler
