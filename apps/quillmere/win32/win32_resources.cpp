// Reading the menu and dialog templates back out of the module's
// resources, so that tests can compare them with the shell's tables.
#include <windows.h>

#include <cstring>

#include "platform/text_convert.h"
#include "quillmere/win32/win32_front_end.h"

namespace {

// Copies a dialog template or a menu from a module into plain records. The dialog reader walks the
// packed template with a cursor: template_text and template_ordinal each return the position after
// their field, so every field must be read, in stored order, even when its value is dropped. The
// menu reader lets the system load the menu and queries its first popup. Both take the module set
// by win32_set_resource_module, or the running program's when none is set.
HINSTANCE resource_module = nullptr;

HINSTANCE module() { return resource_module ? resource_module : GetModuleHandleW(nullptr); }

// A UTF-16 string of a template; moves the cursor past it.
const WORD* template_text(const WORD* p, char* out, int capacity) {
  char16_t text[256];
  int n = 0;
  // Goes on to the terminator after the buffer is full, as the cursor must pass the whole string:
  // of 300 units 255 are kept, and the result is p + 301.
  while (*p) {
    if (n < 255) text[n++] = static_cast<char16_t>(*p);
    p++;
  }
  text[n] = 0;
  platform_utf16_to_utf8(text, out, capacity);
  return p + 1;
}

// A name-or-ordinal field: 0xFFFF and an ordinal, or a string.
const WORD* template_ordinal(const WORD* p, int32_t* ordinal, char* text, int capacity) {
  *ordinal = 0;
  if (text && capacity > 0) text[0] = 0;
  // The words 0xFFFF, 0x0080 give ordinal 128 and move the cursor by two.
  if (*p == 0xFFFF) {
    *ordinal = p[1];
    return p + 2;
  }
  if (*p == 0) return p + 1;
  // A string nobody wants must still be walked to find its end.
  char scratch[128];
  return template_text(p, text ? text : scratch, text ? capacity : static_cast<int>(sizeof scratch));
}

const WORD* align_dword(const WORD* p) {
  // Rounds up to a multiple of 4: 0x1002 becomes 0x1004, and 0x1004 stays.
  return reinterpret_cast<const WORD*>((reinterpret_cast<uintptr_t>(p) + 3) & ~static_cast<uintptr_t>(3));
}

}  // namespace

void win32_set_resource_module(uintptr_t instance) {
  resource_module = reinterpret_cast<HINSTANCE>(instance);
}

int win32_read_dialog_resource(const char* name, ResourceDialog* out) {
  memset(out, 0, sizeof *out);
  HRSRC found = FindResourceA(module(), name, reinterpret_cast<LPCSTR>(RT_DIALOG));
  if (!found) return 0;
  HGLOBAL loaded = LoadResource(module(), found);
  const WORD* p = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
  if (!p || p[0] != 1 || p[1] != 0xFFFF) return 0;  // DLGTEMPLATEEX only
  const DWORD* d = reinterpret_cast<const DWORD*>(p + 2);
  // helpID, exStyle, style
  out->style = d[2];
  p = reinterpret_cast<const WORD*>(d + 3);
  // p[1] and p[2], the dialog's position, are not kept.
  int items = p[0];
  out->width = static_cast<int16_t>(p[3]);
  out->height = static_cast<int16_t>(p[4]);
  p += 5;
  int32_t ordinal;
  p = template_ordinal(p, &ordinal, nullptr, 0);                        // menu
  p = template_ordinal(p, &ordinal, nullptr, 0);                        // class
  p = template_text(p, out->caption, static_cast<int>(sizeof out->caption));
  // The font fields exist only with this style; reading them without it would put the cursor off
  // for all that follows.
  if (out->style & (DS_SETFONT | DS_SHELLFONT)) {
    out->font_points = static_cast<int16_t>(p[0]);
    p += 3;  // points, weight, italic and charset
    p = template_text(p, out->font_face, static_cast<int>(sizeof out->font_face));
  }
  // Controls after the 48th are left out.
  for (int i = 0; i < items && i < 48; i++) {
    // Each item starts on a DWORD boundary, while the strings before it can end on any WORD.
    p = align_dword(p);
    ResourceControl& c = out->controls[i];
    const DWORD* h = reinterpret_cast<const DWORD*>(p);
    c.style = h[2];
    const int16_t* geometry = reinterpret_cast<const int16_t*>(h + 3);
    c.x = geometry[0];
    c.y = geometry[1];
    c.width = geometry[2];
    c.height = geometry[3];
    // The id is 32 bits wide in the extended template, so it takes two of the 16-bit steps counted
    // below.
    c.id = static_cast<int32_t>(*reinterpret_cast<const DWORD*>(geometry + 4));
    p = reinterpret_cast<const WORD*>(geometry + 6);
    p = template_ordinal(p, &c.window_class, nullptr, 0);
    int32_t text_ordinal;
    p = template_ordinal(p, &text_ordinal, c.text, static_cast<int>(sizeof c.text));
    // The size in bytes of the creation data, which is stepped over to reach the next item.
    WORD extra = *p++;
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
    out->control_count = i + 1;
  }
  return 1;
}

// Returns the number of items stored, at most capacity, or -1 when the menu cannot be loaded.
int win32_read_menu_resource(const char* name, ResourceMenuItem* out, int capacity) {
  HMENU menu = LoadMenuA(module(), name);
  if (!menu) return -1;
  HMENU popup = GetSubMenu(menu, 0);
  int count = popup ? GetMenuItemCount(popup) : 0;
  int n = 0;
  for (int i = 0; i < count && n < capacity; i++, n++) {
    wchar_t text[64];
    MENUITEMINFOW info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    // Set anew for each item, since the call overwrites it with the length of the text.
    info.cch = 63;
    text[0] = 0;
    GetMenuItemInfoW(popup, static_cast<UINT>(i), TRUE, &info);
    // A separator is stored as command 0 with an empty text.
    out[n].command = (info.fType & MFT_SEPARATOR) ? 0 : static_cast<int32_t>(info.wID);
    out[n].text[0] = 0;
    if (!(info.fType & MFT_SEPARATOR))
      platform_utf16_to_utf8(reinterpret_cast<const char16_t*>(text), out[n].text,
                             static_cast<int>(sizeof out[n].text));
  }
  // Destroys the popup with it; the texts have been copied out by now.
  DestroyMenu(menu);
  return n;
}
