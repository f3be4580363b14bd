#include "users/varstack.h"

#include <cstring>
#include <memory>

#include "foundation/checksum.h"
#include "foundation/ramfile.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"

namespace qv::users {

using foundation::RamFileObj;

namespace {

std::unique_ptr<RamFileObj>& List() {
  static std::unique_ptr<RamFileObj> list;
  return list;
}

// Slots from here on are all free: the list is written only here, so lookups need not scan the
// free tail (most of it, as a rule). Never below the end of the last slot in use.
int& UsedEnd() {
  static int end = 0;
  return end;
}

// Upper-casing makes names match in either case. Two names with the same checksum can't be told
// apart.
int32_t KeyOf(const ShortString& name) { return foundation::StringCRC(foundation::String_UpCase(name)); }

int32_t SlotHandle(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

ShortString SlotValue(const uint8_t* p) {
  size_t n = p[4];
  // A length byte above 128 would reach past the slot's 133 bytes.
  if (n > static_cast<size_t>(kVarValueMax)) n = kVarValueMax;
  return ShortString(std::string_view(reinterpret_cast<const char*>(p + 5), n));
}

// The first slot with the checksum, read in place: lookups run for every unknown name a text
// names, so nothing is copied out but the value found. -1 when none matches.
int FindSlot(int32_t key, const uint8_t** slot_out) {
  const RamFileObj* list = List().get();
  if (!list) return -1;
  // Whole slots only, as a block read would give them.
  int32_t slots = list->ActiveSize / kVarElementSize;
  if (slots > kVarSlots) slots = kVarSlots;
  const int32_t used = UsedEnd() < slots ? UsedEnd() : slots;
  const uint8_t* p = list->content();
  for (int32_t i = 0; i < used; ++i, p += kVarElementSize) {
    if (SlotHandle(p) == key) {
      if (slot_out) *slot_out = p;
      return i;
    }
  }
  // A name whose checksum is 0 finds the first free slot.
  if (key != 0 || used == slots) return -1;
  if (slot_out) *slot_out = p;
  return used;
}

}  // namespace

void InitVarList() {
  List() = std::make_unique<RamFileObj>(ShortString("VAR.LIST.TEMP"), kVarSlots * kVarElementSize, kVarElementSize,
                                        510 * kVarElementSize);
  CleanVarList();
}

void CleanVarList() {
  RamFileObj* list = List().get();
  if (!list) return;
  const uint8_t zero[kVarElementSize] = {};
  for (int i = 0; i < kVarSlots; ++i) {
    list->RF_Seek(i);
    list->RF_BlockWrite(zero, 1);
  }
  UsedEnd() = 0;
}

uint16_t GetVarIndex(const ShortString& VarName) {
  const int slot = FindSlot(KeyOf(VarName), nullptr);
  return slot < 0 ? 65535 : static_cast<uint16_t>(slot);
}

ShortString GetVarList(const ShortString& VarName) {
  const uint8_t* slot = nullptr;
  if (FindSlot(KeyOf(VarName), &slot) < 0) return ShortString();
  return SlotValue(slot);
}

void SetVarList(int16_t Index, const ShortString& VarName, const ShortString& VarValue) {
  RamFileObj* list = List().get();
  if (!list || Index < 0 || Index >= kVarSlots) return;
  const int32_t handle = VarName == "-" ? 0 : KeyOf(VarName);
  const ShortString value = foundation::CutTo(VarValue, kVarValueMax);
  uint8_t slot[kVarElementSize] = {};
  const auto u = static_cast<uint32_t>(handle);
  for (int i = 0; i < 4; ++i) slot[i] = static_cast<uint8_t>(u >> (8 * i));
  slot[4] = static_cast<uint8_t>(value.size());
  if (!value.empty()) std::memcpy(slot + 5, value.data(), value.size());
  list->RF_Seek(Index);
  list->RF_BlockWrite(slot, 1);
  if (handle != 0 && Index >= UsedEnd()) UsedEnd() = Index + 1;
}

bool SetVarListByFile(const ShortString& FileName) {
  using foundation::Copy;
  using foundation::Pos;
  RamFileObj* file = foundation::GetFileHandle(FileName);
  if (!file) return false;
  file->RF_Seek(0);
  while (!file->RF_EOF()) {
    ShortString line;
    file->RF_ReadLn(line);
    ShortString key = line;
    ShortString rest;
    // A line without "=" leaves rest empty, so unless its key is BATCH it is dropped at the
    // empty-name check.
    if (const uint8_t eq = Pos("=", line); eq > 0) {
      key = Copy(line, 1, static_cast<int16_t>(eq - 1));
      rest = Copy(line, static_cast<int16_t>(eq + 1), 255);
    }
    key = foundation::String_Clean(foundation::String_UpCase(key));
    rest = foundation::String_Clean(rest);

    if (key == "BATCH") {
      // The first call has to take its number out of rest so that the second one finds LAST: "4 ,
      // 5" gives 4, then 5.
      int first = foundation::RipNum(rest);
      int last = foundation::RipNum(rest);
      // Slots outside the list are ignored anyway; no need to walk them.
      if (first < 0) first = 0;
      if (last > kVarSlots - 1) last = kVarSlots - 1;
      for (int i = first; i <= last; ++i) SetVarList(static_cast<int16_t>(i), "-", "");
      continue;
    }
    // A key that is no number gives 0, so "X=NAME,VALUE" lands in slot 0.
    const int16_t slot = foundation::AToI(key);
    ShortString name = rest;
    ShortString value;
    if (const uint8_t comma = Pos(",", rest); comma > 0) {
      name = Copy(rest, 1, static_cast<int16_t>(comma - 1));
      // Blanks right after the comma belong to the value, because cleaning rest touched its outer
      // ends and not this spot: "city ,  Boston" gives "  Boston".
      value = foundation::CutTo(Copy(rest, static_cast<int16_t>(comma + 1), 255), kVarValueMax);
    }
    name = foundation::String_UpCase(foundation::String_Clean(name));
    if (name.empty()) continue;
    SetVarList(slot, name, value);
  }
  return true;
}

}  // namespace qv::users
