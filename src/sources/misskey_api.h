#pragma once
// Posting to Misskey and its MiAuth authorisation.
//   misskey_miauth_url    : the page the browser opens for a session id
//   misskey_miauth_check  : POST /api/miauth/{session}/check: the token
//   misskey_read_limit    : POST /api/meta: maxNoteTextLength
//   misskey_note_body     : the notes/create body
//   misskey_queue_post    : InputPostFn for Misskey (the post worker)
//   misskey_authorise     : 認証: the page, OK when done (ui's confirm_page),
//                           the check (on a worker while the front end waits)
//
// Every request goes to "https://" and the instance (host[:port]), JSON in
// and out, the token as a Bearer. The length rule is the instance's
// maxNoteTextLength (3000 until read), counted in code points.
struct AuthUi;
struct SourceSettings;

enum {
  MISSKEY_DEFAULT_MAX_LENGTH = 3000,
  MISSKEY_TEXT_BYTES = 4 * 3000 + 1,
  MISSKEY_BODY_BYTES = 6 * (MISSKEY_TEXT_BYTES - 1) + 64,
  MISSKEY_URL_BYTES = 512,
};

// "https://HOST/miauth/SESSION?name=Quillmere&permission=write:notes".
int misskey_miauth_url(char* out, int capacity, const char* instance, const char* session);
// Answers the HTTP status; 200 only with a token that fitted token_capacity.
int misskey_miauth_check(const char* instance, const char* session, char* token, int token_capacity);
// Answers the HTTP status; 200 sets the limit used by misskey_queue_post.
int misskey_read_limit(const char* instance);
int misskey_max_length();

// {"text":TEXT,"visibility":"public"}. Answers the length, or -1.
int misskey_note_body(const char* text, char* out, int capacity);

void misskey_set_post_account(const char* instance, const char* token);
// 0 queued, 1 too long, 2 a post is pending.
int misskey_queue_post(const char16_t* text, const char16_t* hashtag);
const char* misskey_post_url();
const char* misskey_post_headers();
const char* misskey_post_body();

// The check and the length rule's read after it run as ui->wait_exchange
// says (on a worker while the front end waits, or on the calling thread);
// a check that was cancelled keeps nothing. Answers 1 when s holds a new
// token for s->instance.
int misskey_authorise(const AuthUi* ui, SourceSettings* s);

// Workers of 認証's checks that were left (cancelled, or the program
// ending) and still run; as authorise_exchanges_running.
int misskey_exchanges_running();
