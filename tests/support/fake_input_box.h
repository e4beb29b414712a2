#pragma once
// An input box of the test's own for the input box's key rules: the text
// it holds and what the rules did with it (every set_shown in order, the
// clears).
#include <string>
#include <vector>

#include "shell/input_keys.h"

struct FakeBox {
  std::u16string text;
  std::vector<int> shown;
  int cleared = 0;
  InputBoxHost host() {
    InputBoxHost h;
    h.get_text = [](char16_t* out, int capacity, void* me) {
      const std::u16string& t = static_cast<FakeBox*>(me)->text;
      int n = 0;
      for (; n < capacity - 1 && n < static_cast<int>(t.size()); n++) out[n] = t[n];
      out[n] = 0;
    };
    h.text_length = [](void* me) { return static_cast<int>(static_cast<FakeBox*>(me)->text.size()); };
    h.clear_text = [](void* me) {
      static_cast<FakeBox*>(me)->text.clear();
      static_cast<FakeBox*>(me)->cleared++;
    };
    h.set_shown = [](int s, void* me) { static_cast<FakeBox*>(me)->shown.push_back(s); };
    h.user = this;
    return h;
  }
};
