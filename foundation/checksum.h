// Checksums, hexadecimal text and the size of the first file matching a mask.
#pragma once

#include <cstdint>

#include "foundation/shortstring.h"

namespace qv::foundation {

extern const uint32_t crc_32_tab[256];
extern const uint16_t crc_16_tab[256];

// Inline: the index's name checksums take two per stored name, byte by byte.
inline uint32_t Add_CRC_32(uint8_t byte, uint32_t crc) { return crc_32_tab[(crc ^ byte) & 0xFF] ^ (crc >> 8); }
// CRC-32 of the characters (not the length byte), from 0, no final inversion.
int32_t StringCRC(const ShortString& text);
uint16_t Add_CRC_16(uint8_t byte, uint16_t crc);

ShortString Byte2Hex(uint8_t value);
ShortString Word2Hex(uint16_t value);
ShortString Long2Hex(int32_t value);
uint8_t Hex2Byte(const ShortString& text);
int32_t Hex2Long(const ShortString& text);
void SwapInt(int16_t& a, int16_t& b);

// Size in bytes of the first match of mask (any attribute); 0 when nothing matches.
int32_t fcheck(const ShortString& mask);

}  // namespace qv::foundation
