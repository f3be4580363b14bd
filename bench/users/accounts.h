// A full database for the benchmarks: 65,535 records of varied accounts, the same bytes for the
// same seed.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "bench/benchrun.h"
#include "users/userdb.h"

namespace qv::bench {

constexpr uint32_t kFullRecords = 65535;

// Each record takes eight draws from one generator, so adding, removing or reordering a draw
// changes the data of everything after it, even for the same seed.
inline std::string AccountsImage(uint64_t seed, uint32_t records = kFullRecords) {
  using qv::users::kUserRecSize;
  const char* first[] = {"john", "MARY", "Ana", "peter", "LI", "Olga", "ahmed", "Sven"};
  const char* cities[] = {"Boston", "LONDON", "paris", "Oslo", "S\xE3o Paulo", "Kyoto"};
  Lcg rng(seed);
  // Record 0 is this zeroed block, which is why the loop starts at 1. Even a count of 0 yields one
  // record.
  std::string image(kUserRecSize, '\0');
  image.reserve(static_cast<size_t>(records) * kUserRecSize);
  for (uint32_t i = 1; i < records; ++i) {
    qv::users::UserType u{};
    qv::users::SetFieldText(u.Name, std::string(first[rng.Next() % 8]) + " smith " + std::to_string(i));
    qv::users::SetFieldText(u.Handle, "h" + std::to_string(rng.Next() % 100000));
    qv::users::SetFieldText(u.Pass, "pw" + std::to_string(rng.Next()));
    qv::users::SetFieldText(u.City, cities[rng.Next() % 6]);
    qv::users::SetFieldText(u.Note, "note, with \"quotes\" " + std::to_string(i));
    u.UserAcc = static_cast<int16_t>(rng.Next() % 256);
    // The largest sum, 1799999999, still fits a signed 32-bit field.
    u.Expiry = static_cast<int32_t>(1600000000 + rng.Next() % 200000000);
    // The cast comes before the minus so that the negation is signed; values run from -899999999
    // to 0.
    u.BirthDay = -static_cast<int32_t>(rng.Next() % 900000000);
    u.K_Uled = static_cast<int32_t>(rng.Next() % 5000000);
    uint8_t rec[kUserRecSize];
    qv::users::UserToBytes(u, rec);
    image.append(reinterpret_cast<const char*>(rec), kUserRecSize);
  }
  return image;
}

// `records` records whose numbers are in their names, handles and cities, written to `path`: the
// database the User Manager's benchmarks list.
inline void WriteNumberedDatabase(const std::string& path, uint32_t records = kFullRecords) {
  // Contents depend on the record number alone, with no generator involved. An existing file is
  // replaced, and a count of 0 leaves it empty.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint8_t rec[qv::users::kUserRecSize];
  for (uint32_t i = 0; i < records; ++i) {
    qv::users::UserType u{};
    // Record 0 is written with its fields zeroed, so accounts begin at 1.
    if (i > 0) {
      qv::users::SetFieldText(u.Name, "user number " + std::to_string(i));
      qv::users::SetFieldText(u.Handle, "H" + std::to_string(i));
      qv::users::SetFieldText(u.City, "city " + std::to_string(i % 97));
      // Values run from 0 to 254: record 254 gets 254 and record 255 starts again at 0.
      u.UserAcc = static_cast<int16_t>(i % 255);
    }
    qv::users::UserToBytes(u, rec);
    out.write(reinterpret_cast<const char*>(rec), sizeof rec);
  }
}

}  // namespace qv::bench
