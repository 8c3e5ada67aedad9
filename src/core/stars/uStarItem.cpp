#include "stars/uStarItem.h"

#include <cstring>

#include "base/TextCoding.h"

namespace orlu {

bool TStarItem::HasName() const {
  return Name[0] != 0 && std::memchr(Name, 0, sizeof Name) != nullptr;
}

std::string TStarItem::NameText() const {
  if (!HasName()) return {};
  // The name is held as Latin-1 bytes.
  return Latin1ToUtf8(Name);
}

void TStarItem::SetName(std::string_view utf8) {
  std::memset(Name, 0, sizeof Name);
  size_t n = 0, i = 0;
  while (i < utf8.size() && n < sizeof Name - 1) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // Decode one code point; a malformed byte counts as one unknown character.
    uint32_t cp = 0;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
    } else {
      cp = 0xFFFD;
    }
    if (len > 1) {
      if (i + len > utf8.size()) {
        cp = 0xFFFD;
        len = 1;
      } else {
        cp = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
          const auto t = static_cast<unsigned char>(utf8[i + k]);
          if ((t & 0xC0) != 0x80) {
            cp = 0xFFFD;
            len = k;
            break;
          }
          cp = (cp << 6) | (t & 0x3F);
        }
      }
    }
    i += len;
    if (cp == 0) break;  // an embedded zero ends the text as the record stores it
    Name[n++] = cp < 256 ? char(cp) : '?';
  }
}

TStarItem InitStar(int32_t x, int32_t y, float background, uint8_t bkgWidth, uint8_t gap,
                   uint8_t aperture) {
  TStarItem s;
  s.X = x;
  s.Y = y;
  s.Xc = float(x);
  s.Yc = float(y);
  s.Background = background;
  s.BkgWidth = bkgWidth;
  s.Gap = gap;
  s.Aperture = aperture;
  return s;
}

}  // namespace orlu
