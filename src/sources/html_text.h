#pragma once
// A Mastodon status's HTML content as plain UTF-8 text, the way Mastodon's
// own documentation reads it:
//   - a line break after <br> and after </p> (trailing breaks dropped);
//   - <span class="invisible"> and its content dropped;
//   - "…" after a <span class="ellipsis">'s content;
//   - every element with the class quote-inline dropped with its content;
//   - other tags dropped, their text kept; entities decoded (the named ones
//     Mastodon writes and every numeric one);
//   - with HTML_DROP_LINKS, the content of a link (<a> that is not a mention
//     or a hashtag) is dropped as well: the URL the text would show.
// Tags that never close still leave their text; a "<" that never finds its
// ">" ends the text there.
enum { HTML_DROP_LINKS = 1 };

// out may be html itself (the text is never longer). Writes at most
// capacity - 1 bytes, cut at a character boundary, and terminates. Answers
// the bytes written.
int html_to_text(const char* html, char* out, int capacity, int flags);
