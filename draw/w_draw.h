// The drawing engine: free routines over one current drawing target (GlobDC), colours by number
// (see colour.h), numbered fonts (fonts.h) and icons of the icon library drawn through their
// region of opaque pixels. Coordinates are pixels of GlobDC.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "draw/colour.h"
#include "draw/fonts.h"
#include "draw/palette.h"
#include "draw/screen.h"
#include "draw/w_vars.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"

namespace qv::draw {

namespace gfx = platform::gfx;

// The engine's program-wide state; one paint at a time owns it.
struct DrawEngine {
  gfx::DeviceContext* GlobDC = nullptr;
  std::unique_ptr<gfx::DeviceContext> WorkDC;  // holds icon bitmaps while they are copied
  std::shared_ptr<gfx::Palette> AppPal;        // the 256 entries of "Pal.dat"
  std::shared_ptr<gfx::Palette> OldPal;
  std::shared_ptr<gfx::Pen> GlobPen, OldPen;
  std::shared_ptr<gfx::Brush> GlobBrush, OldBrush;
  std::shared_ptr<gfx::Font> GlobFont, OldFont;
  PaletteTable palette_table{};  // what AppPal was built from
  std::string font_file;          // "SYSTERM.FON" as added, empty when it could not be
  bool started = false;
};
DrawEngine& Engine();

// Engine life.
// Allocates the icon cache, opens the current icon library, resets Prime, adds "SYSTERM.FON"
// from the current directory (when there is one), reads "Pal.dat" from the current directory into
// AppPal, and measures W_RealScreenBPP. False, with one line naming the file in `error`, when the
// palette cannot be read: the program must not start without it. Calling it again restarts it.
bool T_EngineInit(std::string& error);
// As T_EngineInit, with the palette file at `pal_path` and the font file at `font_path`. A program
// that draws no icons of the system library passes false for `open_icon_library`, so that the
// library is neither opened nor, where it is missing, made.
bool T_EngineInitFrom(std::string_view pal_path, std::string_view font_path, std::string& error,
                      bool open_icon_library = true);
void T_SetWork();    // WorkDC from a context of the display
void T_CloseWork();  // deletes WorkDC
void T_EngineDone();  // palette, icon library, cache, font file, WorkDC

// The start-up step that reads the screen size (ScrWidth, ScrHieght, BigFonts, ListSpace).
void ReadScreenSize();

// Target, palette, pointer.
void SetDC(gfx::DeviceContext* dc);
// GlobDC := a new context on the whole display; the caller keeps it until it is done drawing.
std::unique_ptr<gfx::DeviceContext> SetTempDC();
void T_SetPointer();  // the arrow
void T_SetHour();     // the hourglass
void SetFixedPal();
void RestorePal();

// Pens, brushes, fonts: each paired with its dispose before the next of its kind.
void PenColor(int32_t colour);
void SetBrush(int32_t colour);
void DisposePen();
void DisposeBrush();
void DisposeFont();
void T_SetFont(int16_t number);
void T_CustomFont(std::string_view face, int16_t height, uint8_t italic, int16_t weight);

// Drawing. Each routine that tests visibility draws nothing when its area is clipped.
bool IsClipped(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void T_Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t colour);
void T_Box(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t colour);
void T_FBox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t pen, int32_t fill);
void T_Ellipse(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t colour);
void T_SBox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t light, int32_t dark, int32_t fill);
void T_ISBox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t light, int32_t dark, int32_t fill);

int16_t T_StringWidth(std::string_view text);
int16_t T_StringHieght(std::string_view text);
void T_Write(int16_t x, int16_t y, int32_t colour, std::string_view text);
void T_WriteRight(int16_t x, int16_t y, int32_t colour, std::string_view text);

// Icons of the current library, by checksum.
// The icon's bitmap and region from the cache, or made from the library (the Idata8 half on
// 16-colour screens, Idata4 otherwise) and cached. False when the library has no such icon;
// checksum 0 marks an empty cache slot and is never an icon.
bool T_GetIcon(int32_t icon_id, T_IconCacheRec& entry);
void T_Icon(int16_t x, int16_t y, int32_t icon_id);
void T_TransIcon(int16_t x, int16_t y, int32_t icon_id);
void T_SmallIcon(int16_t x, int16_t y, int32_t icon_id);

}  // namespace qv::draw
