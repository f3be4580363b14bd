/*
 * Shows a modal question box and returns the id of the button chosen. MessageBox either hands the
 * request to the presenter or runs the box as a window: LayoutMessageBox places text, icon and
 * buttons, then a nested message loop feeds the window procedure until an answer is set. Loop and
 * procedure share one Box record on the loop's stack, attached as window data; its result turning
 * nonzero ends the loop. Order matters around the loop: the box is shown before the owner is
 * disabled, and the owner is enabled again before the box is destroyed.
 */
#include "platform/gui/msgbox.h"

#include <algorithm>

#include "platform/gfx/font.h"
#include "platform/gui/desk_internal.h"

namespace qv::platform::gui {

using namespace detail;

namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kButtonW = 75;
constexpr int kButtonH = 23;
constexpr int kButtonGap = 10;
constexpr int kMaxTextWidth = 440;
constexpr int kMinClientWidth = 180;
constexpr char kClass[] = "QVMSGBOX";

// The low four bits of a type choose the buttons and the next four the icon: 0x24 is kMbYesNo
// (0x04) with kMbIconQuestion (0x20).
uint32_t ButtonSet(uint32_t type) { return type & 0x0F; }
uint32_t IconKind(uint32_t type) { return type & 0xF0; }

// Closing the box, or a quit while it runs, gives this answer: the one that changes nothing.
int EscapeAnswer(uint32_t type) {
  switch (ButtonSet(type)) {
    case kMbYesNo: return kIdNo;
    case kMbOkCancel: return kIdCancel;
    default: return kIdOk;
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  // Starting with one line means empty text still gives one empty line, and text that ends in a
  // break gives an empty last line.
  std::vector<std::string> out(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Breaks a line between words so that no piece is wider than `width`; a single word wider than
// that stands alone on its line.
void WrapLine(const gfx::Font& font, const std::string& line, int width, std::vector<std::string>& out) {
  if (font.TextExtent(line).cx <= width) {
    out.push_back(line);
    return;
  }
  std::string cur;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    const std::string word = line.substr(i, j - i);
    // Words are added while the joined line still fits; the space at a break is dropped. The width
    // test needs a non-empty cur, so an overlong word doesn't leave an empty line before it.
    const std::string joined = cur.empty() ? word : cur + " " + word;
    if (!cur.empty() && font.TextExtent(joined).cx > width) {
      out.push_back(cur);
      cur = word;
    } else {
      cur = joined;
    }
    i = j + 1;
  }
  out.push_back(cur);
}

struct Box {
  MessageBoxLayout layout;
  uint32_t type = 0;
  int focus = 0;     // the button Enter presses
  int held = -1;     // the button the mouse went down on
  bool over = false; // ... and the pointer is still on it
  int result = 0;    // 0 while the box runs
};

int ButtonAt(const Box& b, int x, int y) {
  for (size_t i = 0; i < b.layout.buttons.size(); ++i)
    if (b.layout.buttons[i].Contains(x, y)) return static_cast<int>(i);
  return -1;
}

const char* Label(int id) {
  switch (id) {
    case kIdCancel: return "Cancel";
    case kIdYes: return "Yes";
    case kIdNo: return "No";
    default: return "OK";
  }
}

void DrawIcon(gfx::DeviceContext& dc, const Rect& r, uint32_t kind) {
  using gfx::Rgb;
  static const std::shared_ptr<gfx::Font> glyph_font = [] {
    gfx::LogFont lf;
    lf.height = 26;
    lf.weight = gfx::kFwBold;
    lf.face_name = "Arial";
    return gfx::CreateFontIndirect(lf);
  }();
  const char* glyph = "i";
  gfx::ColorRef fill = Rgb(0, 0, 255), ink = Rgb(255, 255, 255);
  if (kind == kMbIconExclamation) {
    fill = Rgb(255, 255, 0);
    ink = Rgb(0, 0, 0);
    glyph = "!";
    // A warning triangle, filled row by row.
    const int cx = (r.left + r.right) / 2;
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
      // For a 32-pixel icon half grows from 0 at the top row to 15 at the base: 1 * 15 / 30 = 0
      // and 30 * 15 / 30 = 15.
      const int half = (y - r.top) * (r.Width() / 2 - 1) / (r.Height() - 2);
      dc.FillRect({cx - half, y, cx + half + 1, y + 1}, *gfx::Brush::Solid(fill));
      dc.SetPixel(cx - half - 1, y, Rgb(0, 0, 0));
      dc.SetPixel(cx + half + 1, y, Rgb(0, 0, 0));
    }
    dc.FillRect({r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1}, *gfx::Brush::Solid(Rgb(0, 0, 0)));
  } else {
    if (kind == kMbIconHand) {
      fill = Rgb(255, 0, 0);
      glyph = "X";
    } else if (kind == kMbIconQuestion) {
      glyph = "?";
    }
    dc.SelectPen(gfx::StockPen(gfx::StockObject::kBlackPen));
    dc.SelectBrush(gfx::Brush::Solid(fill));
    dc.Ellipse(r.left, r.top, r.right, r.bottom);
  }
  auto old = dc.SelectFont(glyph_font);
  const Size ext = dc.GetTextExtent(glyph);
  dc.SetBkMode(gfx::BkMode::kTransparent);
  dc.SetTextColor(ink);
  const int dy = kind == kMbIconExclamation ? 3 : 0;
  dc.TextOut(r.left + (r.Width() - ext.cx) / 2, r.top + (r.Height() - ext.cy) / 2 + dy, glyph);
  dc.SelectFont(old);
}

void DrawButton(gfx::DeviceContext& dc, const Rect& r, const char* label, bool is_default, bool down,
                bool focused) {
  using gfx::Rgb;
  dc.SelectPen(gfx::StockPen(gfx::StockObject::kBlackPen));
  dc.SelectBrush(gfx::Brush::Solid(Rgb(192, 192, 192)));
  dc.Rectangle(r.left, r.top, r.right, r.bottom);
  if (is_default) {
    dc.SelectBrush(gfx::StockBrush(gfx::StockObject::kNullBrush));
    dc.Rectangle(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
  }
  // The bevel starts inside the black frame: one pixel in, or two when the default button has its
  // second frame. Swapping the light and dark pens below makes the button look pressed.
  const int in = is_default ? 2 : 1;
  dc.SelectPen(gfx::Pen::Solid(down ? Rgb(128, 128, 128) : Rgb(255, 255, 255)));
  dc.MoveTo(r.left + in, r.bottom - in - 1);
  dc.LineTo(r.left + in, r.top + in);
  dc.LineTo(r.right - in, r.top + in);
  dc.SelectPen(gfx::Pen::Solid(down ? Rgb(255, 255, 255) : Rgb(128, 128, 128)));
  dc.MoveTo(r.right - in - 1, r.top + in + 1);
  dc.LineTo(r.right - in - 1, r.bottom - in - 1);
  dc.LineTo(r.left + in, r.bottom - in - 1);
  const Size ext = dc.GetTextExtent(label);
  const int shift = down ? 1 : 0;
  const int tx = r.left + (r.Width() - ext.cx) / 2 + shift, ty = r.top + (r.Height() - ext.cy) / 2 + shift;
  dc.SetBkMode(gfx::BkMode::kTransparent);
  dc.SetTextColor(Rgb(0, 0, 0));
  dc.TextOut(tx, ty, label);
  if (focused) {
    // A dotted frame around the label.
    const Rect f{tx - 3, ty, tx + ext.cx + 3, ty + ext.cy};
    for (int x = f.left; x < f.right; x += 2) {
      dc.SetPixel(x, f.top, Rgb(0, 0, 0));
      dc.SetPixel(x, f.bottom - 1, Rgb(0, 0, 0));
    }
    for (int y = f.top; y < f.bottom; y += 2) {
      dc.SetPixel(f.left, y, Rgb(0, 0, 0));
      dc.SetPixel(f.right - 1, y, Rgb(0, 0, 0));
    }
  }
}

void Paint(Hwnd h, const Box& b) {
  PaintStruct ps;
  gfx::DeviceContext* dc = BeginPaint(h, ps);
  if (dc) {
    const Rect all = GetClientRect(h);
    // Filling the whole client area covers the previous picture, which lets BoxProc invalidate
    // without asking for an erase.
    dc->FillRect(all, *gfx::Brush::Solid(gfx::Rgb(192, 192, 192)));
    if (!b.layout.icon.Empty()) DrawIcon(*dc, b.layout.icon, IconKind(b.type));
    dc->SelectFont(gfx::StockSystemFont());
    dc->SetBkMode(gfx::BkMode::kTransparent);
    dc->SetTextColor(gfx::Rgb(0, 0, 0));
    int y = b.layout.text_origin.y;
    for (const std::string& line : b.layout.lines) {
      dc->TextOut(b.layout.text_origin.x, y, line);
      y += b.layout.line_height;
    }
    const bool has_focus = GetFocus() == h;
    for (size_t i = 0; i < b.layout.buttons.size(); ++i) {
      const int n = static_cast<int>(i);
      // The heavy default frame follows b.focus, the button Enter would press; the dotted frame
      // also needs the window to have the focus.
      DrawButton(*dc, b.layout.buttons[i], Label(b.layout.button_ids[i]), n == b.focus,
                 n == b.held && b.over, has_focus && n == b.focus);
    }
  }
  EndPaint(h, ps);
}

void Answer(Box& b, int index) {
  if (index >= 0 && index < static_cast<int>(b.layout.button_ids.size())) b.result = b.layout.button_ids[index];
}

LResult BoxProc(Hwnd h, uint32_t message, WParam wp, LParam lp) {
  Box* b = static_cast<Box*>(GetWindowData(h));
  // No Box is attached while CreateWindow runs, nor once RunBoxWindow has detached it before
  // destroying the window; messages at those times get default handling.
  if (!b) return DefWindowProc(h, message, wp, lp);
  const int n = static_cast<int>(b->layout.buttons.size());
  switch (message) {
    case kWmPaint:
      Paint(h, *b);
      return 0;
    case kWmKeyDown: {
      const bool yes_no = ButtonSet(b->type) == kMbYesNo;
      switch (wp) {
        case kVkReturn:
        case kVkSpace: Answer(*b, b->focus); break;
        case kVkEscape: b->result = EscapeAnswer(b->type); break;
        // Letters are matched as virtual keys, which equal the capital letters, so Shift makes no
        // difference.
        case 'Y':
          if (yes_no) b->result = kIdYes;
          break;
        case 'N':
          if (yes_no) b->result = kIdNo;
          break;
        case kVkTab:
        case kVkLeft:
        case kVkRight:
        case kVkUp:
        case kVkDown: {
          const bool back = wp == kVkLeft || wp == kVkUp || (wp == kVkTab && GetKeyState(kVkShift) < 0);
          // Going back adds n - 1 so that the remainder stays non-negative: with two buttons, back
          // from 0 gives (0 + 1) % 2 = 1. A single button stays at 0.
          b->focus = (b->focus + (back ? n - 1 : 1)) % n;
          InvalidateRect(h, nullptr, false);
          break;
        }
        default: break;
      }
      return 0;
    }
    case kWmLButtonDown: {
      const int i = ButtonAt(*b, LoSigned(lp), HiSigned(lp));
      if (i < 0) return 0;
      b->held = b->focus = i;
      b->over = true;
      // The capture keeps moves and the release coming here when the pointer leaves the box, so
      // held is reset even then.
      SetCapture(h);
      InvalidateRect(h, nullptr, false);
      return 0;
    }
    case kWmMouseMove:
      if (b->held >= 0) {
        const bool over = ButtonAt(*b, LoSigned(lp), HiSigned(lp)) == b->held;
        if (over != b->over) {
          b->over = over;
          InvalidateRect(h, nullptr, false);
        }
      }
      return 0;
    case kWmLButtonUp:
      if (b->held >= 0) {
        ReleaseCapture();
        // Releasing elsewhere presses nothing. The comparison comes before held is cleared below,
        // as it needs the button first pressed.
        if (ButtonAt(*b, LoSigned(lp), HiSigned(lp)) == b->held) Answer(*b, b->held);
        b->held = -1;
        b->over = false;
        InvalidateRect(h, nullptr, false);
      }
      return 0;
    case kWmClose:
      // Only the answer is set; the window stays until RunBoxWindow has left its loop and destroys
      // it.
      b->result = EscapeAnswer(b->type);
      return 0;
    case kWmSetFocus:
    case kWmKillFocus:
      InvalidateRect(h, nullptr, false);
      return 0;
    default:
      return DefWindowProc(h, message, wp, lp);
  }
}

int RunBoxWindow(Hwnd owner, const std::string& text, const std::string& caption, uint32_t type) {
  Desktop& d = D();
  if (!IsClassRegistered(kClass)) {
    WndClass wc;
    wc.name = kClass;
    wc.proc = &BoxProc;
    wc.cursor = Cursor::kArrow;
    RegisterClass(wc);
  }
  Box box;
  box.type = type;
  box.layout = LayoutMessageBox(text, caption, type);
  // CreateWindow takes the outer size, so the frame is added to the client area: a border on both
  // sides, and the caption above with one border below.
  const int w = box.layout.client.cx + 2 * kBorderWidth;
  const int h = box.layout.client.cy + kCaptionHeight + kBorderWidth;
  // Centred over the owner, or on the screen; never off it.
  const Size screen = d.presenter().ScreenSize();
  Rect over{0, 0, screen.cx, screen.cy};
  if (owner && IsWindowVisible(owner)) over = GetWindowRect(owner);
  // For an owner at left 100 and 400 wide, a box 200 wide goes to 100 + 200 / 2 = 200. The inner
  // max keeps the upper bound from dropping below 0, which std::clamp requires; a box larger than
  // the screen starts at 0.
  const int x = std::clamp(over.left + (over.Width() - w) / 2, 0, std::max(0, screen.cx - w));
  const int y = std::clamp(over.top + (over.Height() - h) / 2, 0, std::max(0, screen.cy - h));
  CreateParams p;
  p.class_name = kClass;
  p.title = caption;
  p.style = kWsPopup | kWsCaption | kWsSysMenu;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.parent = owner;
  const Hwnd hwnd = CreateWindow(p);
  if (!hwnd) return EscapeAnswer(type);
  // The window holds a pointer to the Box in this stack frame, so it has to be detached before
  // returning.
  SetWindowData(hwnd, &box);
  // An owner that was already disabled, say by an outer box, is left disabled afterwards and not
  // made active.
  const bool owner_enabled = owner && IsWindowEnabled(owner);
  // Shown before the owner is disabled: the owner hears of its deactivation while its focus is
  // still where the user left it, and can give it back afterwards.
  ShowWindow(hwnd, kSwShowNormal);
  SetFocus(hwnd);
  if (owner) {
    d.presenter().SetModalFor(hwnd, owner);
    EnableWindow(owner, false);
  }
  Msg m;
  bool quit = false;
  // The loop dispatches messages for the other windows too. It also ends if the box's window is
  // destroyed without an answer, which then gives the Escape answer.
  while (!box.result && IsWindow(hwnd)) {
    if (!GetMessage(m)) {
      quit = true;
      break;
    }
    TranslateMessage(m);
    DispatchMessage(m);
  }
  const int result = box.result ? box.result : EscapeAnswer(type);
  // Enabled before the box goes, so that the owner is able to take over activation.
  if (owner && IsWindow(owner)) EnableWindow(owner, owner_enabled);
  if (IsWindow(hwnd)) {
    SetWindowData(hwnd, nullptr);
    DestroyWindow(hwnd);
  }
  if (owner && IsWindow(owner) && owner_enabled) SetActiveWindow(owner);
  // The quit belongs to the loop outside.
  if (quit) PostQuitMessage(static_cast<int>(m.wparam));
  return result;
}

}  // namespace

// Works from its arguments and the system font and needs no window, so callers can use it to learn
// where a box's buttons will be.
MessageBoxLayout LayoutMessageBox(const std::string& text, const std::string& caption, uint32_t type) {
  MessageBoxLayout l;
  const auto font = gfx::StockSystemFont();
  for (const std::string& line : SplitLines(text)) WrapLine(*font, line, kMaxTextWidth, l.lines);
  l.line_height = font->metrics().height;
  int text_w = 0;
  for (const std::string& line : l.lines) text_w = std::max(text_w, font->TextExtent(line).cx);
  const int text_h = l.line_height * static_cast<int>(l.lines.size());
  const bool icon = IconKind(type) != 0;
  // Text starts at 12, or at 12 + 32 + 12 = 56 beside an icon.
  int x = kMargin;
  if (icon) {
    l.icon = {kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize};
    x += kIconSize + kMargin;
  }
  // A short text sits level with the middle of the icon.
  const int block_h = icon ? std::max(text_h, kIconSize) : text_h;
  // A 16-pixel line beside the 32-pixel icon starts at 12 + (32 - 16) / 2 = 20.
  l.text_origin = {x, kMargin + (block_h - text_h) / 2};
  switch (ButtonSet(type)) {
    case kMbYesNo: l.button_ids = {kIdYes, kIdNo}; break;
    case kMbOkCancel: l.button_ids = {kIdOk, kIdCancel}; break;
    default: l.button_ids = {kIdOk}; break;
  }
  const int nb = static_cast<int>(l.button_ids.size());
  // Two buttons take 2 * 75 + 10 = 160, which with margins makes 184 and so outweighs
  // kMinClientWidth; a single button's 99 doesn't.
  const int buttons_w = nb * kButtonW + (nb - 1) * kButtonGap;
  // Wide enough for the text, the buttons and the caption in the title bar.
  const int width = std::max({x + text_w + kMargin, buttons_w + 2 * kMargin,
                              font->TextExtent(caption).cx + 4 * kMargin, kMinClientWidth});
  const int by = kMargin + block_h + kMargin + 4;
  int bx = (width - buttons_w) / 2;
  for (int i = 0; i < nb; ++i) {
    l.buttons.push_back({bx, by, bx + kButtonW, by + kButtonH});
    bx += kButtonW + kButtonGap;
  }
  l.client = {width, by + kButtonH + kMargin};
  return l;
}

int MessageBox(Hwnd owner, const std::string& text, const std::string& caption, uint32_t type) {
  // A child passed as owner stands for its top-level window, which is the one to be disabled.
  owner = GetTopLevel(owner);
  present::Presenter& p = D().presenter();
  if (p.MessageBoxWindows()) return RunBoxWindow(owner, text, caption, type);
  present::MessageBoxRequest req;
  req.owner = owner;
  req.text = text;
  req.caption = caption;
  req.type = type;
  PresentDirty();
  return p.MessageBox(req);
}

}  // namespace qv::platform::gui
