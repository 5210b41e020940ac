/*
 * Serialises a DialogTemplate into the little-endian bytes of an extended dialog template.
 * TemplateWriter appends words, dwords, bytes and zero-terminated UTF-16 strings to one growing
 * buffer. BuildDialogTemplateEx writes the header, the font block when the style asks for one,
 * then each item after padding to a DWORD boundary. PredefinedClassAtom decides whether an item's
 * class goes out as an atom or by name.
 */
#include "platform/dialog_template_ex.h"

namespace pd::win32 {
namespace {

class TemplateWriter {
 public:
  // Low byte first, so 0x1234 is written as 0x34, 0x12.
  void Word(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  // Low word first, built on Word.
  void Dword(std::uint32_t v) {
    Word(static_cast<std::uint16_t>(v));
    Word(static_cast<std::uint16_t>(v >> 16));
  }
  void Short(std::int16_t v) { Word(static_cast<std::uint16_t>(v)); }
  void Byte(std::uint8_t v) { bytes_.push_back(v); }
  // A zero-terminated UTF-16 string.
  void Text(const WString& text) {
    for (WChar c : text) Word(static_cast<std::uint16_t>(c));
    Word(0);
  }
  // Pads with zero bytes to the next multiple of 4, counted from the buffer's start; e.g. at size
  // 38, two bytes are added.
  void AlignDword() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Only ASCII capitals are folded; every other character compares as it is.
WChar Lower(WChar c) { return (c >= u'A' && c <= u'Z') ? static_cast<WChar>(c + 32) : c; }

bool EqualsIgnoringCase(const WString& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::uint16_t PredefinedClassAtom(const WString& className) {
  struct Atom {
    std::u16string_view name;
    std::uint16_t atom;
  };
  static constexpr Atom kAtoms[] = {{u"button", 0x0080},   {u"edit", 0x0081},
                                    {u"static", 0x0082},   {u"listbox", 0x0083},
                                    {u"scrollbar", 0x0084}, {u"combobox", 0x0085}};
  for (const Atom& a : kAtoms) {
    if (EqualsIgnoringCase(className, a.name)) return a.atom;
  }
  return 0;
}

std::vector<std::uint8_t> BuildDialogTemplateEx(const DialogTemplate& tmpl) {
  TemplateWriter w;
  w.Word(1);       // dlgVer
  w.Word(0xFFFF);  // signature of the extended form
  w.Dword(0);      // helpID
  w.Dword(tmpl.exStyle);
  w.Dword(tmpl.style);
  // The item count is written as a 16-bit word.
  w.Word(static_cast<std::uint16_t>(tmpl.items.size()));
  w.Short(tmpl.x);
  w.Short(tmpl.y);
  w.Short(tmpl.cx);
  w.Short(tmpl.cy);
  w.Word(0);  // no menu
  w.Word(0);  // the predefined dialog class
  w.Text(tmpl.caption);
  // The font block follows the caption only when the style has kDsSetFont.
  if (tmpl.style & kDsSetFont) {
    w.Word(tmpl.pointSize);
    w.Word(kTemplateFontWeight);
    w.Byte(kTemplateFontItalic);
    w.Byte(kTemplateFontCharSet);
    w.Text(tmpl.faceName);
  }
  for (const DialogItemTemplate& item : tmpl.items) {
    w.AlignDword();
    w.Dword(0);  // helpID
    w.Dword(item.exStyle);
    w.Dword(item.style);
    w.Short(item.x);
    w.Short(item.y);
    w.Short(item.cx);
    w.Short(item.cy);
    w.Dword(item.id);
    // A predefined class goes out as 0xFFFF and its atom, so "Button" becomes 0xFFFF, 0x0080; any
    // other class is written as its name.
    if (const std::uint16_t atom = PredefinedClassAtom(item.className); atom != 0) {
      w.Word(0xFFFF);
      w.Word(atom);
    } else {
      w.Text(item.className);
    }
    w.Text(item.text);
    w.Word(0);  // no creation data
  }
  return w.Take();
}

}  // namespace pd::win32
