/*
 * Turns a design stream into a working plate in two passes over the same file. CreateControls
 * reads the control items, sets the plate's size and makes the child windows; DisplayTFX paints
 * the drawing items on the engine's current context, skipping those that HiddenItems finds covered
 * by later filled boxes. Both passes rewind the file and read through Shift, the stream's origin.
 * The keyboard highlight lives in two places, the focus for text boxes and BoxActive for buttons,
 * so DeActivate and TabField look at both. ExportPlate writes the values to a RAM file and uses
 * the Scanned marks to report a group once.
 */
#include "plates/showobj.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "draw/iconlib.h"
#include "draw/w_draw.h"
#include "foundation/console.h"
#include "foundation/sysstr.h"
#include "plates/controls.h"
#include "plates/images.h"
#include "plates/orderlist.h"
#include "platform/gui/gui.h"
#include "winbase/packets.h"
#include "users/varproc.h"

namespace qv::plates {

namespace fd = foundation;
namespace gui = platform::gui;
using fd::ShortString;

namespace {

// The styles whose highlight is the BoxActive flag; text boxes, style I, hold theirs through the
// focus.
bool IsButtonStyle(char s) { return s == 'B' || s == 'C' || s == 'R'; }

// A handle split at its first "(" into the cleaned group name and the value without its ")".
void SplitGroup(const ShortString& handle, ShortString& group, ShortString& value) {
  // SEX(M) gives group SEX and value M; a handle without a bracket, such as FLAG, is all group and
  // leaves the value empty.
  ShortString rest = handle;
  group = fd::RipStringX(rest, '(');
  if (!rest.empty()) rest.Cut(rest.size() - 1);
  value = rest;
}

// The sum is narrowed back to 16 bits, so a corner near the limit wraps: 32767 plus 1 becomes
// -32768.
int16_t Add16(int16_t a, int b) { return static_cast<int16_t>(a + b); }

}  // namespace

ShowObj::ShowObj(fd::FileObj file, const std::string& resources, owl::Window* parent)
    : ShowFile(file), ParentWin(parent), ResourceDir(resources.substr(0, 128)) {
  PicHeight = static_cast<int16_t>(kDefaultPicBodyHeight + gui::GetSystemMetrics(gui::kSmCyCaption));
}

bool ShowObj::AddCon(TPlateCon* con) {
  if (ConCount >= MaxCon) return false;
  // Entries start at 1, so 0 in ActiveCon can mean that none has been chosen and ConList[0] stays
  // null.
  ConList[++ConCount] = con;
  return true;
}

bool ShowObj::HasRoom(std::string_view item, const ShortString& name) const {
  // Order lists are counted too although they are not in ConList: with 1 control and 63 lists the
  // next item is refused.
  if (ConCount + order_lists_ < MaxCon) return true;
  fd::ConsoleLine("Design control " + std::string(item) + " " + name.str() + " left out: more than " +
                  std::to_string(MaxCon) + " controls");
  return false;
}

void ShowObj::CreateControls() {
  if (!ShowFile) return;
  ShowFile->RF_Seek(0);
  formats::DesignStream in(*ShowFile, &Shift);
  formats::DesignItem it;
  while (in.NextItem(it, formats::DesignPass::kControls)) {
    if (!it.complete) break;
    switch (it.kind) {
      case formats::DesItem::kW:
        // A W of (8,31)-(400,300) gives a width of 392 + 2 = 394 and a height of 269 + 4 = 273
        // plus the caption.
        PicWidth = static_cast<int16_t>(it.X2 - it.X1 + 2);
        PicHeight = static_cast<int16_t>(it.Y2 - it.Y1 + gui::GetSystemMetrics(gui::kSmCyCaption) + 4);
        break;
      case formats::DesItem::kIB: {
        int16_t y = it.Y1;
        if (!draw::BigFonts) y = Add16(y, 2);
        const ShortString name = fd::String_UpCase(it.Text(0));
        if (!HasRoom("IB", name)) break;
        const ShortString text = fd::String_Clean(users::DecodeString("{" + name + "}"));
        auto* box = new TextBoxObj(ParentWin, name.str(), text.str(), it.X1, y, it.X2 - it.X1);
        if (name == "U_PASS") {
          box->EditBox->attr.style |= owl::Edit::kEsPassword;
          PassCon = box;
        }
        // The first control stored takes the highlight. A text button does not take it, yet fills
        // entry 1, so a control after it no longer counts as first.
        if (ConCount == 0) box->MakeActive();
        AddCon(box);
        break;
      }
      case formats::DesItem::kTB: {
        const ShortString id = it.Text(0);
        if (id == "ORDERLIST") {
          if (!HasRoom("TB", id)) break;
          // OrdList keeps the last list made; earlier ones stay as child windows and still count
          // against the cap.
          OrdList = new PurchaseListObj(ParentWin, it.X1, it.Y1, it.X2, it.Y2);
          ++order_lists_;
          break;
        }
        if (!HasRoom("TB", id)) break;
        int16_t x1 = it.X1, y1 = it.Y1, x2 = it.X2, y2 = it.Y2;
        if (!draw::BigFonts) {
          // With small fonts the button shrinks inside its item: (10,10)-(90,32) becomes
          // (14,12)-(86,30).
          x1 = Add16(x1, 4);
          y1 = Add16(y1, 2);
          x2 = Add16(x2, -4);
          y2 = Add16(y2, -2);
        }
        AddCon(new TextButtonObj(ParentWin, id.str(), it.Text(1).str(), x1, y1, x2, y2));
        break;
      }
      case formats::DesItem::kBC: {
        const ShortString handle = it.Text(0);
        if (!HasRoom("BC", handle)) break;
        auto* b = new CheckButtonObj(ParentWin, handle.str(), "", it.X1 - 1, it.Y1 - 2, false);
        if (ConCount == 0) b->MakeActive();
        AddCon(b);
        break;
      }
      case formats::DesItem::kBR: {
        const ShortString handle = it.Text(0);
        if (!HasRoom("BR", handle)) break;
        ShortString group, value;
        SplitGroup(handle, group, value);
        // The radio button starts on when the group's variable holds its value, surrounding blanks
        // and letter case aside: " f " turns on SEX(F).
        const bool on = fd::String_UpCase(fd::String_Clean(users::GetVar(group))) ==
                        fd::String_UpCase(fd::String_Clean(value));
        auto* b = new RoundButtonObj(ParentWin, handle.str(), "", it.X1 - 1, it.Y1 - 2, on);
        if (ConCount == 0) b->MakeActive();
        AddCon(b);
        break;
      }
      default:
        break;
    }
  }
}

namespace {

// What an item of the drawing pass may paint, in the target's logical pixels; `all` for items whose
// extent is not known before drawing them (texts, pictures) or whose corners may wrap around.
platform::gfx::Rect ItemExtent(const formats::DesignItem& it, const platform::gfx::Rect& all) {
  const int l = std::min(it.X1, it.X2), r = std::max(it.X1, it.X2);
  const int t = std::min(it.Y1, it.Y2), b = std::max(it.Y1, it.Y2);
  constexpr int kSafe = 32000;  // the drawing routines add to corners in 16 bits
  // Beyond this range an added offset could wrap to the other side of the target, so the item is
  // taken to reach everywhere.
  if (l < -kSafe || t < -kSafe || r > kSafe || b > kSafe) return all;
  switch (it.kind) {
    case formats::DesItem::kC: return {};
    case formats::DesItem::kL:
    case formats::DesItem::kRE:
    case formats::DesItem::kRF: return {l, t, r + 1, b + 1};
    case formats::DesItem::kFI:
    case formats::DesItem::kFE: return {l - 1, t - 1, r + 2, b + 2};
    case formats::DesItem::kFB: return {l, t, r + 2, b + 2};
    case formats::DesItem::kGI: return {it.X1, it.Y1, it.X1 + 33, it.Y1 + 33};
    default: return all;
  }
}

}  // namespace

// For each item of the drawing pass, whether filled boxes drawn after it cover all it may show of
// itself; empty when none does.
std::vector<bool> ShowObj::HiddenItems() {
  namespace gfx = platform::gfx;
  // Nothing outside the clip box can show, so extents and cover are both measured within it.
  const gfx::Rect clip = draw::Engine().GlobDC->GetClipBox();
  if (clip.Empty()) return {};
  ShowFile->RF_Seek(0);
  formats::DesignOrigin origin = Shift;  // this look ahead must leave the drawing pass's own
  formats::DesignStream in(*ShowFile, &origin);
  formats::DesignItem it;
  std::vector<gfx::Rect> shown;  // each item's extent within the clip box
  std::vector<bool> fills;
  bool any_fill = false;
  // Stops where the drawing pass stops, so that entry n here is the pass's item n.
  while (in.NextItem(it, formats::DesignPass::kDraw) && it.complete) {
    shown.push_back(ItemExtent(it, clip).Intersect(clip));
    fills.push_back(it.kind == formats::DesItem::kRF);
    any_fill = any_fill || fills.back();
  }
  if (!any_fill) return {};
  std::vector<bool> hidden(shown.size(), false);
  gfx::Region cover;  // of the boxes after the item, within the clip box
  const gfx::Region whole = gfx::Region::FromRect(clip);
  // Backwards, because an item can be hidden only by boxes drawn later; at item i the cover holds
  // those after i.
  for (size_t i = shown.size(); i-- > 0;) {
    const gfx::Rect& e = shown[i];
    if (cover == whole) {
      // An item with no extent, such as a colour change, is left unhidden and goes through the
      // normal path.
      hidden[i] = !e.Empty();
      continue;
    }
    if (!cover.Empty() && !e.Empty()) {
      const gfx::Region mine = gfx::Region::FromRect(e);
      gfx::Region seen = mine;
      seen.Intersect(cover);
      hidden[i] = seen == mine;
    }
    // A filled box paints every pixel of its corners' rectangle, outline or not.
    if (fills[i]) cover.AddRect(e);
  }
  return hidden;
}

void ShowObj::DisplayTFX() {
  if (!ShowFile || !draw::Engine().GlobDC) return;
  // Before the rewind below, since the look ahead moves the file's read position.
  const std::vector<bool> hidden = HiddenItems();
  ShowFile->RF_Seek(0);
  formats::DesignStream in(*ShowFile, &Shift);
  formats::DesignItem it;
  int16_t FC = 0, BC = 0;
  for (int n = 0; in.NextItem(it, formats::DesignPass::kDraw); ++n) {
    if (!it.complete) break;
    if (static_cast<size_t>(n) < hidden.size() && hidden[n]) {
      // Not drawn, but what an item leaves for those after it stays: colours, the icon library,
      // the pictures loaded.
      switch (it.kind) {
        // Reached when a colour item's corners lie beyond the 16-bit margin; otherwise ItemExtent
        // gives it an empty extent and it is not hidden.
        case formats::DesItem::kC:
          FC = it.FC;
          BC = it.BC;
          break;
        case formats::DesItem::kGM: {
          const ShortString hand = it.Text(0);
          if (!IsPlainImageName(hand.view())) break;
          BMPMan* img = AddImageHandle(hand.str() + ".BMP");
          // Painting a picture selects the program's palette into the target.
          if (img && img->loaded() && draw::Engine().AppPal) {
            draw::Engine().GlobDC->SelectPalette(draw::Engine().AppPal, false);
            draw::Engine().GlobDC->RealizePalette();
          }
          break;
        }
        case formats::DesItem::kGI:
          draw::T_ChangeLib("ICONBASE");
          break;
        default:
          break;
      }
      continue;
    }
    switch (it.kind) {
      case formats::DesItem::kC:
        FC = it.FC;
        BC = it.BC;
        break;
      case formats::DesItem::kL:
        draw::T_Line(it.X1, it.Y1, it.X2, it.Y2, FC);
        break;
      case formats::DesItem::kRE:
        draw::T_Box(it.X1, it.Y1, it.X2, it.Y2, FC);
        break;
      case formats::DesItem::kRF:
        draw::T_FBox(it.X1, it.Y1, it.X2, it.Y2, FC, BC);
        break;
      case formats::DesItem::kFI:
        // Colour 8 above and left with 15 below and right looks sunken; FE swaps the two.
        draw::T_ISBox(it.X1, it.Y1, it.X2, it.Y2, 8, 15, -1);
        break;
      case formats::DesItem::kFE:
        draw::T_ISBox(it.X1, it.Y1, it.X2, it.Y2, 15, 8, -1);
        break;
      case formats::DesItem::kFB:
        // Two outlines one pixel apart, the one in 15 drawn last, make an etched line.
        draw::T_Box(it.X1, it.Y1, it.X2, it.Y2, 8);
        draw::T_Box(Add16(it.X1, 1), Add16(it.Y1, 1), Add16(it.X2, 1), Add16(it.Y2, 1), 15);
        break;
      case formats::DesItem::kGM: {
        const ShortString hand = it.Text(0);
        if (!IsPlainImageName(hand.view())) break;
        if (BMPMan* img = AddImageHandle(hand.str() + ".BMP")) img->Paint(*draw::Engine().GlobDC, it.X1, it.Y1);
        break;
      }
      case formats::DesItem::kGI:
        draw::T_ChangeLib("ICONBASE");
        draw::T_Icon(it.X1, it.Y1, it.IconID());
        break;
      case formats::DesItem::kTF:
        draw::T_CustomFont(it.Text(0).view(), static_cast<int16_t>(-it.Points), static_cast<uint8_t>(it.Italic != 0),
                           it.Weight);
        draw::T_Write(it.X1, it.Y1, FC, users::DecodeString(it.Text(1)).view());
        draw::DisposeFont();
        break;
      case formats::DesItem::kTR: {
        const int16_t y = draw::BigFonts ? it.Y1 : Add16(it.Y1, 2);
        draw::T_SetFont(draw::T_Fnt_SYS);
        const ShortString text = users::DecodeString(it.Text(0));
        // Equal or reversed corners ask for right alignment: the text then ends at X1.
        if (it.X2 > it.X1) {
          draw::T_Write(it.X1, y, FC, text.view());
        } else {
          draw::T_WriteRight(it.X1, y, FC, text.view());
        }
        draw::DisposeFont();
        break;
      }
      default:
        break;
    }
  }
}

void ShowObj::Paint() {
  DisplayTFX();
  if (OrdList) {
    const auto& a = OrdList->attr;
    // The frame lies one pixel outside the list: a list at 20 and 181 wide gets its sides at 19
    // and 201.
    draw::T_ISBox(static_cast<int16_t>(a.x - 1), static_cast<int16_t>(a.y - 1), static_cast<int16_t>(a.x + a.w),
                  static_cast<int16_t>(a.y + a.h), 8, 15, -1);
  }
}

int ShowObj::GetActive() const {
  int found = -1;
  const gui::Hwnd focus = gui::GetFocus();
  for (int i = 1; i <= ConCount; ++i) {
    if (ConList[i]->BStyle != 'I') continue;
    const auto* box = static_cast<const TextBoxObj*>(ConList[i]);
    // With no focus anywhere the handle is 0, which must not match a box that has no window yet.
    if (focus != 0 && box->EditBox && box->EditBox->hwnd() == focus) found = i;
  }
  return found;
}

int ShowObj::GetActiveButton() const {
  int found = -1;
  for (int i = 1; i <= ConCount; ++i) {
    if (IsButtonStyle(ConList[i]->BStyle) && ConList[i]->BoxActive) found = i;
  }
  return found;
}

void ShowObj::Activate() {
  if (Active) return;
  Active = true;
  if (ConCount == 0) return;
  // 0 on the first activation, or a number past the end, falls back to the first control.
  if (ActiveCon == 0 || ActiveCon > ConCount) ActiveCon = 1;
  ConList[ActiveCon]->MakeActive();
}

void ShowObj::DeActivate() {
  if (!Active) return;
  Active = false;
  if (ConCount == 0) return;
  int con = GetActive();
  if (con < 0) con = GetActiveButton();
  if (con < 0) con = 1;
  ActiveCon = static_cast<uint16_t>(con);
  if (ConList[con]->BStyle != 'I') ConList[con]->MakeDosile();
}

void ShowObj::TabField() {
  if (ConCount == 0) return;
  int con = GetActive();
  if (con < 0) con = GetActiveButton();
  if (con < 0) con = 1;
  ConList[con]->MakeDosile();
  con = con >= ConCount ? 1 : con + 1;
  if (IsButtonStyle(ConList[con]->BStyle)) {
    // A button may still be lit while a text box had the focus, because GetActive is asked first;
    // it is put out here so that two buttons are not lit at once.
    const int lit = GetActiveButton();
    if (lit > 0) ConList[lit]->MakeDosile();
  }
  ConList[con]->MakeActive();
}

std::string ShowObj::ExportPlate() {
  const ShortString name = fd::CutTo(ShortString(winbase::MakePktHandle()), 16);
  fd::FileObj out = fd::RamOpenFile(name + ".DAT", 2048, 1, 16000);
  // Marks left by an earlier export would make ScanRadio skip those groups.
  for (int i = 1; i <= ConCount; ++i) ConList[i]->Scanned = false;
  for (int i = 1; i <= ConCount; ++i) {
    TPlateCon* c = ConList[i];
    if (c->BStyle == 'I') {
      std::string value;
      c->GetData(value);
      if (out) out->RF_WriteLn(ShortString(c->BHandle) + ", " + value);
    } else if (c->BStyle == 'R' || c->BStyle == 'C') {
      // The first member reports the whole group; for the later ones, already scanned, the line
      // comes back empty.
      const std::string line = ScanRadio(c->BHandle);
      if (!line.empty() && out) out->RF_WriteLn(line);
    }
  }
  if (out) out->RF_WriteLn("");
  return name.str();
}

std::string ShowObj::ScanRadio(const std::string& RadioName) {
  ShortString rest = RadioName;
  const ShortString group = fd::RipStringX(rest, '(');
  ShortString list;
  for (int i = 1; i <= ConCount; ++i) {
    TPlateCon* c = ConList[i];
    if (c->Scanned) continue;
    ShortString g, value;
    SplitGroup(ShortString(c->BHandle), g, value);
    if (!(g == group)) continue;
    c->Scanned = true;
    if (c->Flagged) list += value + ", ";
  }
  // Tested before trimming: a member that is on with an empty value has already added a comma, so
  // FLAG still gives the line "FLAG, ".
  if (list.empty()) return {};
  // "A, B, " is trimmed to "A, B," and then loses its last comma.
  list = fd::String_Clean(list);
  if (!list.empty()) list.Cut(list.size() - 1);
  return (group + ", " + list).str();
}

}  // namespace qv::plates
