/*
 * Builds an account list row from a stored record: each text is read from its field, capitalised,
 * then cleaned, while access and number pass through unchanged.
 */
#include "users/listline.h"

#include "foundation/sysstr.h"

namespace qv::users {

ListLine ListLineOf(uint32_t record, const UserType& u) {
  using foundation::String_Clean;
  using foundation::String_UpCaseFancy;
  // Filled in before the casing below, so the fallback is styled like a stored profile.
  ShortString profile = FieldText(u.Profile);
  if (profile.empty()) profile = "DEFAULT";
  return ListLine{record, String_Clean(String_UpCaseFancy(FieldText(u.Name))).str(),
                  String_Clean(String_UpCaseFancy(FieldText(u.City))).str(),
                  String_Clean(String_UpCaseFancy(profile)).str(), u.UserAcc};
}

}  // namespace qv::users
