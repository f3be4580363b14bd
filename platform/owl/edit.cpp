/*
 * Keeps one line of text with a caret, a selection and a horizontal scroll position, and draws it
 * character by character. The selection is the span between anchor_ and caret_, empty when they
 * are equal, and both stay within 0 and the text's length. Keys, typed characters and pastes
 * change text_, after which SyncTitle copies it to the window's text and EnsureCaretVisible
 * adjusts first_visible_ before a repaint is asked for. Paint measures from first_visible_ up to
 * caret_, so first_visible_ must not be left past the caret.
 */
#include "platform/owl/edit.h"

#include <algorithm>
#include <string_view>

namespace qv::platform::owl {

Edit::Edit(Window* parent, int id, const std::string& text, int x, int y, int w, int h, int text_len)
    : Window(parent, text), text_len_(text_len) {
  attr.style = gui::kWsChild | gui::kWsVisible | gui::kWsBorder | gui::kWsTabStop | kEsLeft | kEsAutoHScroll;
  attr.id = id;
  attr.x = x;
  attr.y = y;
  attr.w = w;
  attr.h = h;
  text_ = text;
  attr.title = text_;
  // Unlike SetText, which leaves the caret after the last character, a new control starts with it
  // at 0.
  caret_ = anchor_ = 0;
  font_ = gfx::StockSystemFont();
}

void Edit::GetWindowClass(gui::WndClass& wc) {
  Window::GetWindowClass(wc);
  wc.cursor = gui::Cursor::kIBeam;
}

void Edit::SetupWindow() {
  Window::SetupWindow();
  EnsureCaretVisible();
}

bool Edit::IsPassword() const {
  // The window's own style decides once there is a window; attr.style counts only before that, so
  // a later change has to go through gui::SetStyle.
  const uint32_t style = hwnd() ? gui::GetStyle(hwnd()) : attr.style;
  return (style & kEsPassword) != 0;
}

std::string Edit::DisplayText() const { return IsPassword() ? std::string(text_.size(), '*') : text_; }

std::string Edit::GetText() const { return text_; }

void Edit::SetText(const std::string& text) {
  text_ = text;
  caret_ = anchor_ = static_cast<int>(text_.size());
  first_visible_ = 0;
  SyncTitle();
  EnsureCaretVisible();
  if (hwnd()) Invalidate(true);
}

void Edit::SyncTitle() {
  attr.title = text_;
  if (!hwnd() || gui::GetWindowText(hwnd()) == text_) return;
  // SetWindowText comes back to HandleMessage as kWmSetText, which would put the caret at 0;
  // syncing_ makes that handler ignore the control's own change.
  syncing_ = true;
  gui::SetWindowText(hwnd(), text_);
  syncing_ = false;
}

void Edit::SetSelection(int start, int end) {
  const int n = static_cast<int>(text_.size());
  // start becomes the anchor and end the caret, in either order: in a text of six characters (4,
  // 1) leaves the caret at 1, and GetSelection still reports 1 and 4.
  anchor_ = std::clamp(start, 0, n);
  caret_ = std::clamp(end, 0, n);
  EnsureCaretVisible();
  if (hwnd()) Invalidate(true);
}

void Edit::GetSelection(int* start, int* end) const {
  if (start) *start = std::min(anchor_, caret_);
  if (end) *end = std::max(anchor_, caret_);
}

void Edit::DeleteSelection() {
  const int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
  if (a == b) return;
  text_.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
  caret_ = anchor_ = a;
}

// Characters go in one at a time, so a string that does not fit is taken up to the limit: with
// text_len 5, inserting "abcdefg" into an empty control leaves "abcd". The selection is removed
// first, which makes room for the new text, and it stays removed even when nothing can be
// inserted.
void Edit::Insert(const std::string& s) {
  DeleteSelection();
  const bool auto_scroll = ((hwnd() ? gui::GetStyle(hwnd()) : attr.style) & kEsAutoHScroll) != 0;
  for (char c : s) {
    if (static_cast<int>(text_.size()) >= max_length()) break;
    std::string next = text_;
    next.insert(next.begin() + caret_, c);
    // Without automatic scrolling the client width is a second limit. The trial string is measured
    // as it would be shown, so a password is measured by its asterisks.
    if (!auto_scroll && hwnd()) {
      const std::string shown = IsPassword() ? std::string(next.size(), '*') : next;
      if (font_->TextExtent(shown).cx > GetClientRect().Width() - 2) break;
    }
    text_ = std::move(next);
    ++caret_;
  }
  anchor_ = caret_;
  SyncTitle();
  EnsureCaretVisible();
  if (hwnd()) Invalidate(true);
}

void Edit::EnsureCaretVisible() {
  if (caret_ < first_visible_) first_visible_ = caret_;
  if (!hwnd()) return;
  const int width = GetClientRect().Width() - 2;
  const std::string shown = DisplayText();
  // Drops characters on the left until those up to the caret fit: with 8-pixel characters and a
  // width of 56, a caret at 10 moves first_visible_ from 0 to 3, as 7 * 8 = 56 still fits.
  while (first_visible_ < caret_ &&
         font_->TextExtent(std::string_view(shown).substr(first_visible_, caret_ - first_visible_)).cx > width)
    ++first_visible_;
}

int Edit::PosFromX(int x) const {
  const std::string shown = DisplayText();
  int px = 1;
  for (int i = first_visible_; i < static_cast<int>(shown.size()); ++i) {
    const int w = font_->TextExtent(std::string_view(shown).substr(i, 1)).cx;
    // The nearer edge of a character wins: for one 8 pixels wide starting at 1, an x up to 4 gives
    // the position before it, and from 5 on the search moves to the next character.
    if (x < px + w / 2) return i;
    px += w;
  }
  return static_cast<int>(shown.size());
}

void Edit::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  const gfx::Rect r = GetClientRect();
  dc.FillRect(r, *gfx::Brush::Solid(gfx::Rgb(255, 255, 255)));
  dc.SelectFont(font_);
  dc.SetBkMode(gfx::BkMode::kTransparent);
  const std::string shown = DisplayText();
  const int cell = font_->metrics().height;
  const int y = std::max(0, (r.Height() - cell) / 2);
  const bool focused = gui::GetFocus() == hwnd();
  int sel_a, sel_b;
  GetSelection(&sel_a, &sel_b);
  // A mask character is drawn down to the text's base line, where the letters it stands for sit.
  int mask_dy = 0;
  if (IsPassword()) {
    // low ends as the last inked row of the asterisk; with an ascent of 13 and low at 6 the shift
    // is 13 - 1 - 6 = 6 rows. An asterisk without ink leaves low at -1 and the shift at 0.
    const gfx::TextMask m = gfx::RenderText(*font_, "*");
    int low = -1;
    for (int row = 0; row < m.height; ++row)
      for (int col = 0; col < m.width; ++col)
        if (m.bits[static_cast<size_t>(row) * m.width + col]) low = row;
    if (low >= 0) mask_dy = std::max(0, font_->metrics().ascent - 1 - low);
  }
  int x = 1;
  for (int i = first_visible_; i < static_cast<int>(shown.size()) && x < r.right; ++i) {
    const std::string_view ch = std::string_view(shown).substr(i, 1);
    const int w = font_->TextExtent(ch).cx;
    const bool selected = focused && i >= sel_a && i < sel_b;
    if (selected) dc.FillRect({x, y, x + w, y + cell}, *gfx::Brush::Solid(gfx::Rgb(0, 0, 128)));
    dc.SetTextColor(selected ? gfx::Rgb(255, 255, 255) : gfx::Rgb(0, 0, 0));
    dc.TextOut(x, y + mask_dy, ch);
    x += w;
  }
  if (focused) {
    const int cx = 1 + font_->TextExtent(std::string_view(shown).substr(first_visible_, caret_ - first_visible_)).cx;
    dc.SelectPen(gfx::StockPen(gfx::StockObject::kBlackPen));
    dc.MoveTo(cx, y);
    dc.LineTo(cx, y + cell);
  }
}

bool Edit::ClipboardKey(uint16_t vk) {
  const bool shift = gui::GetKeyState(gui::kVkShift) < 0;
  const bool ctrl = gui::GetKeyState(gui::kVkControl) < 0;
  // The extra tests of shift and ctrl keep the Insert and Delete pairs apart when both keys are
  // held: Ctrl+Shift+Insert neither copies nor pastes.
  const bool copy = (ctrl && vk == 'C') || (ctrl && !shift && vk == gui::kVkInsert);
  const bool cut = (ctrl && vk == 'X') || (shift && !ctrl && vk == gui::kVkDelete);
  const bool paste = (ctrl && vk == 'V') || (shift && !ctrl && vk == gui::kVkInsert);
  if (ctrl && vk == 'A') {
    SetSelection(0, static_cast<int>(text_.size()));
    return true;
  }
  if (!copy && !cut && !paste) return false;
  int a, b;
  GetSelection(&a, &b);
  // A password never leaves its box.
  if ((copy || cut) && (IsPassword() || a == b)) return true;
  if (copy || cut) gui::SetClipboardText(text_.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
  if (cut) {
    DeleteSelection();
    SyncTitle();
    EnsureCaretVisible();
    Invalidate(true);
  }
  if (paste) {
    // One line: a pasted text ends at its first line break, and carries no other control bytes.
    std::string text = gui::GetClipboardText();
    // Without a line break find_first_of gives npos, and substr then keeps the whole text.
    text = text.substr(0, text.find_first_of("\r\n"));
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
    Insert(text);
  }
  return true;
}

void Edit::KeyDown(uint16_t vk) {
  if (ClipboardKey(vk)) return;
  const bool shift = gui::GetKeyState(gui::kVkShift) < 0;
  const int n = static_cast<int>(text_.size());
  // Without Shift the anchor follows the caret and the selection collapses; with Shift it stays
  // put, so the selection grows or shrinks from it.
  auto move = [&](int to) {
    caret_ = std::clamp(to, 0, n);
    if (!shift) anchor_ = caret_;
  };
  switch (vk) {
    case gui::kVkLeft:
      if (!shift && anchor_ != caret_) move(std::min(anchor_, caret_));
      else move(caret_ - 1);
      break;
    case gui::kVkRight:
      if (!shift && anchor_ != caret_) move(std::max(anchor_, caret_));
      else move(caret_ + 1);
      break;
    case gui::kVkHome: move(0); break;
    case gui::kVkEnd: move(n); break;
    case gui::kVkDelete:
      if (anchor_ != caret_) DeleteSelection();
      else if (caret_ < n) text_.erase(static_cast<size_t>(caret_), 1);
      break;
    default: return;
  }
  SyncTitle();
  EnsureCaretVisible();
  Invalidate(true);
}

void Edit::Char(uint8_t ch) {
  if (ch == 8) {
    if (anchor_ != caret_) {
      DeleteSelection();
    } else if (caret_ > 0) {
      text_.erase(static_cast<size_t>(caret_ - 1), 1);
      anchor_ = --caret_;
    }
    SyncTitle();
    EnsureCaretVisible();
    Invalidate(true);
    return;
  }
  if (ch < 32 || ch == 127) return;  // Tab, Enter, Escape and other controls are not text
  Insert(std::string(1, static_cast<char>(ch)));
}

void Edit::HandleMessage(Message& msg) {
  switch (msg.message) {
    case gui::kWmKeyDown:
      KeyDown(static_cast<uint16_t>(msg.wparam));
      return;
    case gui::kWmChar:
      Char(static_cast<uint8_t>(msg.wparam));
      return;
    case gui::kWmLButtonDown: {
      if (gui::GetFocus() != hwnd()) gui::SetFocus(hwnd());
      caret_ = PosFromX(msg.X());
      if (!(msg.wparam & gui::kMkShift)) anchor_ = caret_;
      dragging_ = true;
      // The capture keeps the move and release messages coming when the pointer leaves the
      // control, so a drag can go on outside and its release still clears dragging_.
      gui::SetCapture(hwnd());
      Invalidate(true);
      return;
    }
    case gui::kWmMouseMove:
      if (dragging_) {
        const int p = PosFromX(msg.X());
        if (p != caret_) {
          caret_ = p;
          EnsureCaretVisible();
          Invalidate(true);
        }
      }
      return;
    case gui::kWmLButtonUp:
      if (dragging_) {
        dragging_ = false;
        gui::ReleaseCapture();
      }
      return;
    case gui::kWmSetFocus:
    case gui::kWmKillFocus:
      Invalidate(true);
      return;
    case gui::kWmSetText:
      if (syncing_) return;
      // Somebody set the window's text: take it, caret at the start.
      text_ = gui::GetWindowText(hwnd());
      caret_ = anchor_ = first_visible_ = 0;
      Invalidate(true);
      return;
    default:
      Window::HandleMessage(msg);
  }
}

}  // namespace qv::platform::owl
