// The connect, settings, PIN, Bluesky login and MiAuth dialogs' logic.
#include "shell/dialogs.h"

#include <cstring>

#include "base/utf.h"
#include "platform/text_convert.h"
#include "settings/config.h"
#include "settings/source_settings.h"
#include "settings/secret_fields.h"
#include "shell/resources.h"
#include "sources/source.h"
#include "sources/ws_stream.h"

namespace {

// The classic PIN keeps its 31 characters; a Mastodon code may be longer.
enum { FIELD_UNITS = 512, PIN_BYTES = 32, CODE_BYTES = 256 };

char pin_code[CODE_BYTES];
// Null until set_dialog_authorise is called; the authorise button then only takes the source and
// refreshes the name shown.
DialogAuthoriseFn authorise_function = nullptr;

// The LOGIN dialog's fields after OK, until login_dialog_take.
enum { LOGIN_BYTES = 256 };
char login_handle[LOGIN_BYTES];
char login_password[LOGIN_BYTES];
// 1 means there is no login to fetch. Only a login_command that accepts both fields sets it to 0,
// and login_dialog_take sets it back, so each login can be taken once.
int login_taken = 1;

// The MIAUTH dialog's page.
enum { MIAUTH_URL_BYTES = 1024 };
char miauth_url[MIAUTH_URL_BYTES];
int32_t miauth_opened = 1;

void wipe(void* p, size_t n) {
  // Through a volatile pointer: a store into memory that is not read again
  // is not left out.
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

// Maps a template field to its text in c, null when the field is not a text. open_config and
// config_command both go through it, so a case added here is shown and read back alike. Each text
// must be CONFIG_TEXT_BYTES long, the size config_command passes for all of them.
char* text_field(Config& c, ConfigFieldId f) {
  switch (f) {
    case CONFIG_FIELD_HASHTAG: return c.hashtag;
    case CONFIG_FIELD_NAME: return c.name;
    case CONFIG_FIELD_SCROLL_TIME: return c.scroll_time;
    case CONFIG_FIELD_DRAW_INTERVAL: return c.draw_interval;
    case CONFIG_FIELD_FONT_NAME: return c.font_name;
    case CONFIG_FIELD_FONT_SIZE: return c.font_size;
    case CONFIG_FIELD_TEXT_COLOR: return c.text_color;
    case CONFIG_FIELD_TEXT_TRANS: return c.text_trans;
    case CONFIG_FIELD_EDGE_COLOR: return c.edge_color;
    case CONFIG_FIELD_BACK_COLOR: return c.back_color;
    case CONFIG_FIELD_BACK_TRANS: return c.back_trans;
    default: return nullptr;
  }
}

// The same for the flags. A control whose field is in neither switch is passed over by both loops
// and has to be handled apart, as scroll_mode and tweet_type are.
int32_t* flag_field(Config& c, ConfigFieldId f) {
  switch (f) {
    case CONFIG_FIELD_EDGE_MODE: return &c.edge_mode;
    case CONFIG_FIELD_HIDE_OVER: return &c.hide_over;
    case CONFIG_FIELD_HIDE_RTWEET: return &c.hide_rtweet;
    case CONFIG_FIELD_HIDE_HASHTAG: return &c.hide_hashtag;
    case CONFIG_FIELD_HIDE_USERID: return &c.hide_userid;
    case CONFIG_FIELD_HIDE_URL: return &c.hide_url;
    case CONFIG_FIELD_TWEET_FORM: return &c.tweet_form;
    case CONFIG_FIELD_TWEET_HASH: return &c.tweet_hash;
    case CONFIG_FIELD_RECONNECT: return &c.reconnect;
    default: return nullptr;
  }
}

void put_narrow(DialogControls& d, int32_t id, const char* text) {
  char16_t wide[FIELD_UNITS];
  platform_narrow_to_utf16(text, wide, FIELD_UNITS);
  d.set_text(id, wide);
}

// Reads a control's text into a narrow field of `capacity` bytes.
void take_narrow(DialogControls& d, int32_t id, char* out, int capacity) {
  char16_t wide[FIELD_UNITS];
  wide[0] = 0;
  d.get_text(id, wide, FIELD_UNITS);
  platform_utf16_to_narrow(wide, out, capacity);
}

int mastodon_chosen() { return source_from_name(config.sources.source) == SOURCE_MASTODON; }

// Reads config, not the combo box, so a new choice counts only once take_source has stored it.
int chosen_kind() { return source_from_name(config.sources.source); }

// Mastodon needs an instance beside the token. The classic source needs both halves of its pair,
// since an "auth" value without "&" can leave a token with no secret.
int authorised() {
  if (chosen_kind() == SOURCE_BLUESKY || chosen_kind() == SOURCE_MISSKEY) return source_authorised(config);
  if (mastodon_chosen()) return config.sources.instance[0] && config.sources.mastodon_token[0];
  return config.oauth_token[0] && config.oauth_token_secret[0];
}

void show_user_name(DialogControls& d) {
  if (!authorised()) {
    d.set_text(IDC_CONNECT_NAME, kNotAuthorised);
  } else if (chosen_kind() == SOURCE_BLUESKY) {
    // Bluesky: the account's handle once logged in.
    if (config.sources.bluesky_handle[0]) put_narrow(d, IDC_CONNECT_NAME, config.sources.bluesky_handle);
    else d.set_text(IDC_CONNECT_NAME, kNotAuthorised);
  } else if (chosen_kind() == SOURCE_MISSKEY) {
    put_narrow(d, IDC_CONNECT_NAME, config.sources.misskey_token[0] ? config.sources.instance : "");
    if (!config.sources.misskey_token[0]) d.set_text(IDC_CONNECT_NAME, kNotAuthorised);
  } else if (mastodon_chosen()) {
    // Mastodon: the instance the token belongs to.
    put_narrow(d, IDC_CONNECT_NAME, config.sources.instance);
  } else {
    put_narrow(d, IDC_CONNECT_NAME, config.name);
  }
}

// The 接続先 and サーバー controls into config.sources; another instance
// brings the credentials kept for it. The server is read from the field
// shown until now, that of the source chosen before.
void take_source(DialogControls& d) {
  char instance[SOURCE_TEXT_BYTES];
  take_narrow(d, chosen_kind() == SOURCE_BLUESKY ? IDC_CONNECT_JETSTREAM : IDC_CONNECT_INSTANCE, instance,
              SOURCE_TEXT_BYTES);
  // The instance had to be read first: chosen_kind picks the field by the old source, which is
  // replaced here.
  int32_t kind = d.combo_selection(IDC_CONNECT_SOURCE);
  // A selection outside the known kinds leaves the source as it is. The zeros written first serve
  // as the terminator, since the copy brings none.
  if (kind >= SOURCE_CLASSIC && kind < SOURCE_KINDS) {
    char* source = config.sources.source;
    std::memset(source, 0, SOURCE_TEXT_BYTES);
    std::memcpy(source, source_name(kind), std::strlen(source_name(kind)));
  }
  // Blanks and a pasted "https://" or trailing "/" are not part of the host.
  char* h = instance;
  while (*h == ' ') h++;
  if (!std::strncmp(h, "https://", 8)) h += 8;
  size_t n = std::strlen(h);
  while (n > 0 && (h[n - 1] == ' ' || h[n - 1] == '/')) h[--n] = 0;
  // Loading forgets the tokens in memory and reads the kept ones, so it runs only when the
  // instance differs; otherwise a token not yet saved would be lost at each command that takes the
  // source.
  if (std::strcmp(h, config.sources.instance) != 0) {
    std::memmove(config.sources.instance, h, n + 1);
    char path[CONFIG_PATH_BYTES];
    if (config_file_path(path, sizeof path)) load_instance_credentials(path, &config.sources);
  }
}

void show_source(DialogControls& d) {
  // Bluesky's サーバー is the Jetstream host: the public ones in a list.
  const int bluesky = chosen_kind() == SOURCE_BLUESKY;
  put_narrow(d, bluesky ? IDC_CONNECT_JETSTREAM : IDC_CONNECT_INSTANCE, config.sources.instance);
  d.set_visible(IDC_CONNECT_INSTANCE, !bluesky);
  d.set_visible(IDC_CONNECT_JETSTREAM, bluesky);
  d.set_enabled(IDC_CONNECT_INSTANCE, chosen_kind() != SOURCE_CLASSIC);
  show_user_name(d);
}

void open_connect(DialogControls& d) {
  d.set_caption(dialog_caption());
  d.center_on_parent();
  put_narrow(d, IDC_CONNECT_HASHTAG, config.hashtag);
  // The instance first, in both of its fields: a front end may report the
  // selection below as a change, which reads it back.
  put_narrow(d, IDC_CONNECT_INSTANCE, config.sources.instance);
  for (const char* host : kJetstreamHosts) {
    char16_t wide_host[SOURCE_TEXT_BYTES];
    utf8_to_utf16(host, wide_host, SOURCE_TEXT_BYTES);
    d.combo_add(IDC_CONNECT_JETSTREAM, wide_host);
  }
  put_narrow(d, IDC_CONNECT_JETSTREAM, config.sources.instance);
  // The order has to follow SourceKind, because take_source uses the index of the selection as the
  // kind. An unknown stored name selects index 0, classic.
  const int kinds[] = {SOURCE_CLASSIC, SOURCE_MASTODON, SOURCE_BLUESKY, SOURCE_MISSKEY};
  for (int kind : kinds) {
    char16_t name[16];
    utf8_to_utf16(source_name(kind), name, 16);
    d.combo_add(IDC_CONNECT_SOURCE, name);
  }
  d.combo_select(IDC_CONNECT_SOURCE, source_from_name(config.sources.source));
  show_source(d);
  char16_t wide[FIELD_UNITS];
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; ++k) {
    if (!config.hashtag_history[k][0]) continue;
    platform_narrow_to_utf16(config.hashtag_history[k], wide, FIELD_UNITS);
    d.combo_add(IDC_CONNECT_HASHTAG, wide);
  }
}

// Answers the id that ends the dialog, or 0 to go on. The fields go straight into config, the
// source and server already when the source is changed or authorisation is asked for, not only at
// OK.
int32_t connect_command(DialogControls& d, int32_t id) {
  switch (id) {
    case ID_OK:
      take_source(d);
      if (!authorised()) {
        d.message_box(kAuthoriseFirst, kProgramCaption);
        return 0;
      }
      take_narrow(d, IDC_CONNECT_HASHTAG, config.hashtag, CONFIG_TEXT_BYTES);
      return config.hashtag[0] ? ID_OK : 0;
    case ID_CANCEL:
      return ID_CANCEL;
    case IDC_CONNECT_AUTHORISE:
      take_source(d);
      // Checked here for Mastodon alone; for the other sources the authorise function is called
      // whatever the field holds.
      if (mastodon_chosen() && !config.sources.instance[0]) {
        d.message_box(kEnterInstance, kProgramCaption);
        return 0;
      }
      if (authorise_function) authorise_function(d);
      show_user_name(d);
      return 0;
    case IDC_CONNECT_SOURCE:
      take_source(d);
      show_source(d);
      return 0;
    default:
      return 0;
  }
}

void open_config(DialogControls& d) {
  d.set_caption(dialog_caption());
  d.center_on_parent();
  const DialogTemplate& t = config_dialog;
  for (int i = 0; i < t.control_count; ++i) {
    const DialogControl& c = t.controls[i];
    if (const char* text = text_field(config, c.field)) put_narrow(d, c.id, text);
  }
  for (int i = 0; i < t.control_count; ++i) {
    const DialogControl& c = t.controls[i];
    if (const int32_t* flag = flag_field(config, c.field)) d.set_check(c.id, *flag != 0);
  }
  // A scroll_mode other than 0 or 1 selects neither button.
  d.set_check(IDC_CONFIG_VERTICAL, config.scroll_mode == 0);
  d.set_check(IDC_CONFIG_HORIZONTAL, config.scroll_mode == 1);
  char16_t wide[FIELD_UNITS];
  for (int k = 0; k < tweet_type_item_count; ++k) {
    utf8_to_utf16(tweet_type_items[k], wide, FIELD_UNITS);
    d.combo_add(IDC_CONFIG_TWEET_TYPE, wide);
  }
  const int32_t type = config.tweet_type;
  // An out-of-range tweet_type selects nothing (-1) rather than an entry that does not exist.
  d.combo_select(IDC_CONFIG_TWEET_TYPE,
                 type >= 0 && type < tweet_type_item_count ? type : -1);
  d.set_text(IDC_CONFIG_SECRET_NOTE, secrets_in_file() ? kSecretsInFileNote : kSecretsInStoreNote);
}

int32_t config_command(DialogControls& d, int32_t id) {
  // Cancel returns before any control is read, so config keeps its values.
  if (id == ID_CANCEL) return ID_CANCEL;
  if (id != ID_OK) return 0;
  const DialogTemplate& t = config_dialog;
  for (int i = 0; i < t.control_count; ++i) {
    const DialogControl& c = t.controls[i];
    if (char* text = text_field(config, c.field)) {
      take_narrow(d, c.id, text, CONFIG_TEXT_BYTES);
    }
    if (int32_t* flag = flag_field(config, c.field)) *flag = d.get_check(c.id) ? 1 : 0;
  }
  // Anything but the vertical button means horizontal: a stored 5, which selected neither button,
  // becomes 1 on OK if the user picks none.
  config.scroll_mode = d.get_check(IDC_CONFIG_VERTICAL) ? 0 : 1;
  config.tweet_type = d.combo_selection(IDC_CONFIG_TWEET_TYPE);
  return ID_OK;
}

int32_t auth_command(DialogControls& d, int32_t id) {
  if (id == ID_CANCEL) return ID_CANCEL;
  if (id != ID_OK) return 0;
  // An empty code is accepted too; whoever reads auth_dialog_pin has to deal with it.
  take_narrow(d, IDC_AUTH_PIN, pin_code, mastodon_chosen() ? CODE_BYTES : PIN_BYTES);
  return ID_OK;
}

// OK needs both fields; the password's field is emptied as the dialog
// ends, and every copy on the way is wiped.
int32_t login_command(DialogControls& d, int32_t id) {
  if (id == ID_CANCEL) {
    d.set_text(IDC_LOGIN_PASSWORD, u"");
    return ID_CANCEL;
  }
  if (id != ID_OK) return 0;
  char16_t wide[FIELD_UNITS];
  wide[0] = 0;
  d.get_text(IDC_LOGIN_HANDLE, wide, FIELD_UNITS);
  platform_utf16_to_utf8(wide, login_handle, LOGIN_BYTES);
  // Emptied again because wide still holds the handle: a get_text that wrote nothing would
  // otherwise pass the handle on as the password.
  wide[0] = 0;
  d.get_text(IDC_LOGIN_PASSWORD, wide, FIELD_UNITS);
  platform_utf16_to_utf8(wide, login_password, LOGIN_BYTES);
  wipe(wide, sizeof wide);
  // Blanks around the handle are not part of it.
  char* h = login_handle;
  while (*h == ' ') h++;
  // Counted after the leading blanks are skipped: "  ann " leaves h at "ann " and n goes from 4 to
  // 3. The ranges may overlap, hence memmove. The password is not trimmed.
  size_t n = std::strlen(h);
  while (n > 0 && h[n - 1] == ' ') h[--n] = 0;
  std::memmove(login_handle, h, n + 1);
  // A refused OK wipes the copy here but leaves the typed password in its field, so the user can
  // add what is missing.
  if (!login_handle[0] || !login_password[0]) {
    wipe(login_password, sizeof login_password);
    return 0;
  }
  d.set_text(IDC_LOGIN_PASSWORD, u"");
  login_taken = 0;
  return ID_OK;
}

void open_miauth(DialogControls& d) {
  d.set_text(IDC_MIAUTH_TEXT, miauth_opened ? kMiAuthOpenedText : kMiAuthNoBrowserText);
  put_narrow(d, IDC_MIAUTH_ADDRESS, miauth_url);
}

int32_t miauth_command(DialogControls& d, int32_t id) {
  if (id == IDC_MIAUTH_COPY) {
    // The copy comes from miauth_url, not from the field. 1024 units are enough: UTF-8 gives at
    // most one unit per byte, and the address has at most 1023 bytes.
    char16_t wide[MIAUTH_URL_BYTES];
    utf8_to_utf16(miauth_url, wide, MIAUTH_URL_BYTES);
    d.copy_text(wide);
    return 0;
  }
  return id == ID_OK || id == ID_CANCEL ? id : 0;
}

}  // namespace

// Hands the login over once. Each capacity must leave room for the terminator: a password of 32
// bytes needs 33. On failure the outputs are not touched, yet the password is wiped and the login
// counts as taken, so a second try with larger buffers answers 0.
int login_dialog_take(char* handle, int handle_capacity, char* password, int password_capacity) {
  int ok = !login_taken && handle_capacity > 0 && password_capacity > 0 &&
           std::strlen(login_handle) < static_cast<size_t>(handle_capacity) &&
           std::strlen(login_password) < static_cast<size_t>(password_capacity);
  if (ok) {
    std::memcpy(handle, login_handle, std::strlen(login_handle) + 1);
    std::memcpy(password, login_password, std::strlen(login_password) + 1);
  }
  wipe(login_password, sizeof login_password);
  login_taken = 1;
  return ok;
}

void set_miauth_page(const char* url, int32_t browser_opened) {
  size_t n = std::strlen(url);
  if (n >= sizeof miauth_url) n = sizeof miauth_url - 1;
  std::memcpy(miauth_url, url, n);
  miauth_url[n] = 0;
  miauth_opened = browser_opened;
}

// Joins the text, a line break and the address into one message. The text is cut at 512 units, so
// of the 4096 units at least 4096 - 513 = 3583 are left for the address.
void DialogControls::address_box(const char16_t* text, const char16_t* caption, const char* url) {
  char16_t all[FIELD_UNITS * 8];
  int32_t n = 0;
  while (text[n] && n < FIELD_UNITS) {
    all[n] = text[n];
    n++;
  }
  all[n++] = u'\n';
  utf8_to_utf16(url, all + n, static_cast<int32_t>(sizeof all / sizeof all[0]) - n);
  message_box(all, caption);
}

void set_dialog_authorise(DialogAuthoriseFn authorise) { authorise_function = authorise; }

const char* auth_dialog_pin() { return pin_code; }

const char16_t* dialog_caption() { return kDialogCaption; }

void dialog_open(int32_t dialog, DialogControls& controls) {
  switch (dialog) {
    case SHELL_DIALOG_CONNECT: open_connect(controls); break;
    case SHELL_DIALOG_CONFIG: open_config(controls); break;
    case SHELL_DIALOG_MIAUTH: open_miauth(controls); break;
    default: break;  // AUTH and LOGIN: the edits start empty
  }
}

int32_t dialog_command(int32_t dialog, DialogControls& controls, int32_t id) {
  switch (dialog) {
    case SHELL_DIALOG_CONNECT: return connect_command(controls, id);
    case SHELL_DIALOG_CONFIG: return config_command(controls, id);
    case SHELL_DIALOG_AUTH: return auth_command(controls, id);
    case SHELL_DIALOG_LOGIN: return login_command(controls, id);
    case SHELL_DIALOG_MIAUTH: return miauth_command(controls, id);
    default: return id == ID_OK || id == ID_CANCEL ? id : 0;
  }
}

// Gives the top left corner that puts the centre of a width by height window on the owner's
// centre. Owner 100..900 by 100..700 and a 400 by 300 window: the centre is 500, 400 and the
// corner 300, 250. Nothing is clamped: a window wider than its owner starts left of it.
void center_on_parent_origin(const ScreenRect& owner, int32_t width,
                             int32_t height, int32_t* x, int32_t* y) {
  const int32_t cx = (owner.left + owner.right) / 2;
  const int32_t cy = (owner.top + owner.bottom) / 2;
  *x = cx - width / 2;
  *y = cy - height / 2;
}
