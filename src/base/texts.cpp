/*
 * Gives the status, authorisation, post and rule texts their storage, as constant arrays that
 * other modules read directly. Including the header matters for linking: a const array at
 * namespace scope has internal linkage unless an extern declaration comes first. The char16_t
 * arrays hold UTF-16 text, the char arrays narrow reasons and printf patterns.
 */
#include "base/texts.h"

const char16_t kStatusConnecting[] = u"now connecting ...";
const char16_t kStatusConnected[] = u"connected";
const char16_t kStatusDisconnected[] = u"disconnected";
const char16_t kStatusConnectFailed[] = u"connect failed";
const char16_t kStatusReadBufferOver[] = u"read buffer over";
const char kConnectFailedPrefix[] = "connect failed : ";
const char16_t kNotConnected[] = u"接続していません";
// The conversions must match the arguments formatted with them: a string here, an int in the two
// %d reasons below.
const char kNotEventStream[] = "not an event stream (%s)";
const char kNoMediaType[] = "no type";
const char kUnauthorizedReason[] = "Unauthorized";
const char kUpgradeRefusedReason[] = "HTTP %d";
const char kClosedWithReason[] = "closed %d";

const char16_t kRequestTokenFailed[] = u"認証に失敗しました\nリクエストトークンが取得出来ませんでした";
const char16_t kAccessTokenFailed[] = u"認証に失敗しました\nアクセストークンが取得出来ませんでした";
const char16_t kAuthCaption[] = u"認証";
const char16_t kAuthExchanging[] = u"サービスと通信しています...";

const char16_t kPostFailed[] = u"投稿に失敗しました";
const char16_t kPostPending[] = u"前の発言が投稿中です";
const char16_t kPostTooLong[] = u"文字数が多すぎます";
const char16_t kPostNotConnected[] = u"接続をしてから投稿してください";
const char16_t kPostWait[] = u"しばらく待ってから投稿してください";

const char16_t kMastodonAppFailed[] = u"認証に失敗しました\nアプリを登録出来ませんでした";
// A separate array with the same characters as kAccessTokenFailed, so rewording one leaves the
// other as it was.
const char16_t kMastodonTokenFailed[] = u"認証に失敗しました\nアクセストークンが取得出来ませんでした";
// The leading space sets this tail off from the text it follows.
const char16_t kMastodonAskAuthorise[] = u" 認証をしてください";

const char kRuleTooLong[] = "too long";
const char kRuleTooManyRanges[] = "too many class ranges";
const char kRuleNegatedEscapeInClass[] = "a negated class escape inside a class";
const char kRuleRangeOutOfOrder[] = "a range out of order";
const char kRuleUnclosedClass[] = "an unclosed class";
const char kRuleNestedTooDeep[] = "groups nested too deep";
const char kRuleUnclosedGroup[] = "an unclosed group";
const char kRuleUnmatchedParen[] = "an unmatched )";
const char kRuleRepeatsNothing[] = "a repetition of nothing";
const char kRuleTrailingBackslash[] = "a trailing backslash";
const char kRuleBackReference[] = "back references are not supported";
const char kRuleOutOfMemory[] = "out of memory";
const char kRuleDoesNotCompile[] = "does not compile";
const char kRuleEmptyExpression[] = "an empty expression";
const char kRuleAuthorWithoutName[] = "author: without a name";
const char kRuleRateWithoutNumber[] = "rate: needs a number of entries a minute";
// Takes the line number first, then the reason; a translation must keep that order.
const char kRuleErrorLine[] = "line %d: %s";
