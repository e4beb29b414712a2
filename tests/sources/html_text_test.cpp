/*
 * Checks the conversion of Mastodon status HTML to plain text: a table of small inputs run through
 * text_of, then cutting to a small buffer and converting within one buffer. The table covers
 * markup, entities, links and input that breaks off in the middle of a tag or element.
 */
#include <gtest/gtest.h>

#include <string>

#include "sources/html_text.h"

namespace {

// The buffer is filled with 0x7f so that a 0 at the returned length must have been written by the
// call. The capacity counts that terminator: 6 leaves five bytes for text.
std::string text_of(const std::string& html, int flags = 0, int capacity = 4096) {
  std::string out(static_cast<size_t>(capacity), '\x7f');
  int n = html_to_text(html.c_str(), &out[0], capacity, flags);
  EXPECT_EQ(out[static_cast<size_t>(n)], 0);
  return out.substr(0, static_cast<size_t>(n));
}

}  // namespace

TEST(HtmlText, ReadsStatusHtmlAsMastodonDescribes) {
  struct Case {
    const char* name;
    const char* html;
    int flags;
    const char* text;
  };
  // Some rows pin less obvious rules. A dropped link leaves the spaces on both sides, hence the
  // two in "see  now". An ellipsis span adds "…" (E2 80 A6) where it closes. An entity that can't
  // be read stays as written, while a well-formed number that is no character, such as 1114112,
  // one past the last code point, becomes U+FFFD.
  const Case cases[] = {
      {"paragraphs", "<p>one</p><p>two</p>", 0, "one\ntwo"},
      {"line breaks", "<p>a<br>b<br />c<br/>d</p>", 0, "a\nb\nc\nd"},
      {"hashtag link", "<p><a href=\"https://m.example/tags/test\" class=\"mention hashtag\" rel=\"tag\">#<span>test</span></a></p>", 0, "#test"},
      {"mention", "<p><span class=\"h-card\"><a href=\"https://m.example/@u\" class=\"u-url mention\">@<span>u</span></a></span> hi</p>", 0, "@u hi"},
      {"shortened link",
       "<p><a href=\"https://cstudios.bandcamp.com/track/x\" rel=\"nofollow\"><span class=\"invisible\">https://</span><span class=\"ellipsis\">cstudios.bandcamp.com/track/ce</span><span class=\"invisible\">lestia</span></a></p>",
       0, "cstudios.bandcamp.com/track/ce\xE2\x80\xA6"},
      {"whole link", "<p><a href=\"https://a.example\"><span class=\"invisible\">https://</span><span class=\"\">a.example</span><span class=\"invisible\"></span></a></p>", 0, "a.example"},
      {"links dropped", "<p>see <a href=\"https://a.example/x\"><span class=\"invisible\">https://</span><span class=\"ellipsis\">a.example/x</span></a> now</p>", HTML_DROP_LINKS, "see  now"},
      {"hashtags kept when links drop", "<p><a href=\"https://m.example/tags/t\" class=\"mention hashtag\">#<span>t</span></a></p>", HTML_DROP_LINKS, "#t"},
      {"quote-inline dropped", "<p class=\"quote-inline\">RE: <a href=\"https://x.example/1\">x.example/1</a></p><p>mine</p>", 0, "mine"},
      {"named entities", "<p>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; f&nbsp;g</p>", 0, "a & b <c> \"d\" 'e' f g"},
      {"numeric entities", "<p>it&#39;s &#x1F600; &#12354;</p>", 0, "it's \xF0\x9F\x98\x80 \xE3\x81\x82"},
      {"unknown entity kept", "<p>&bogus; &#; &#xZZ;</p>", 0, "&bogus; &#; &#xZZ;"},
      {"bad code point", "<p>&#0; &#xD800; &#1114112;</p>", 0, "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
      {"4.2 markup", "<p><strong>bold</strong> <em>it</em> <del>x</del> <code>c</code></p><ul><li>one</li></ul>", 0, "bold it x c\none"},
      {"never closed", "<p>open <span>and <b>more", 0, "open and more"},
      {"invisible never closed", "<p>shown <span class=\"invisible\">hidden", 0, "shown "},
      {"tag never ends", "<p>text <a href=\"x", 0, "text "},
      {"stray ellipsis close", "a</span>b", 0, "ab"},
      {"nested invisible", "<span class=\"invisible\"><span>x</span>y</span>z", 0, "z"},
      {"upper-case tags", "<P>A<BR>B</P>", 0, "A\nB"},
      {"single-quoted class", "<span class='invisible'>x</span>y", 0, "y"},
      {"plain text", "no tags at all", 0, "no tags at all"},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.html, c.flags), c.text) << c.name;
}

TEST(HtmlText, CutsAtACharacterBoundaryAndWorksInPlace) {
  // "あ" is three bytes: five bytes of room hold one of them.
  EXPECT_EQ(text_of("<p>\xE3\x81\x82\xE3\x81\x82</p>", 0, 6), "\xE3\x81\x82");
  // Source and target are the same memory, which works only while writing never gets ahead of
  // reading. Here 29 bytes of HTML become 15 bytes of text.
  std::string html = "<p>in &amp; place<br>done</p>";
  html_to_text(&html[0], &html[0], static_cast<int>(html.size()) + 1, 0);
  // Compared through c_str() because the string's own size is still that of the HTML.
  EXPECT_STREQ(html.c_str(), "in & place\ndone");
}
