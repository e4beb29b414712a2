#pragma once
// The texts that the modules below the shell show (the status line, the
// info line, the message boxes of the authorisation flows, the post
// worker's answers), Japanese and English, in one table that every module
// may read. The shell's and the front ends' own texts are in
// shell/resources.h beside the menu and dialog tables.

// The status line (core/display_state.h: STATUS_*).
extern const char16_t kStatusConnecting[];     // "now connecting ..."
extern const char16_t kStatusConnected[];      // "connected"
extern const char16_t kStatusDisconnected[];   // "disconnected"
extern const char16_t kStatusConnectFailed[];  // "connect failed"
extern const char16_t kStatusReadBufferOver[];  // "read buffer over"
// A failure with its reason: this, then the reason (narrow, for snprintf).
extern const char kConnectFailedPrefix[];  // "connect failed : "
// The info line while there is no connection.
extern const char16_t kNotConnected[];  // "接続していません"
// An answer of a Mastodon stream that is not an event stream: its type.
extern const char kNotEventStream[];  // "not an event stream (%s)"
extern const char kNoMediaType[];     // "no type"
// The reasons after "connect failed : ": a refused token without a reason
// phrase of its own, a refused WebSocket upgrade, a close with a code.
extern const char kUnauthorizedReason[];    // "Unauthorized"
extern const char kUpgradeRefusedReason[];  // "HTTP %d"
extern const char kClosedWithReason[];      // "closed %d"

// The PIN authorisation's failures, their caption and the wait's text.
extern const char16_t kRequestTokenFailed[];  // "認証に失敗しました\nリクエストトークンが取得出来ませんでした"
extern const char16_t kAccessTokenFailed[];   // "認証に失敗しました\nアクセストークンが取得出来ませんでした"
extern const char16_t kAuthCaption[];         // "認証"
extern const char16_t kAuthExchanging[];      // "サービスと通信しています..."

// The post worker's answers (info line).
extern const char16_t kPostFailed[];        // "投稿に失敗しました"
extern const char16_t kPostPending[];       // "前の発言が投稿中です"
extern const char16_t kPostTooLong[];       // "文字数が多すぎます"
extern const char16_t kPostNotConnected[];  // "接続をしてから投稿してください"
extern const char16_t kPostWait[];          // "しばらく待ってから投稿してください"

// Mastodon's code flow, and the tail of a refused token's failure text.
extern const char16_t kMastodonAppFailed[];     // "認証に失敗しました\nアプリを登録出来ませんでした"
extern const char16_t kMastodonTokenFailed[];   // kAccessTokenFailed's text
extern const char16_t kMastodonAskAuthorise[];  // " 認証をしてください"

// What is wrong with a line of the moderation file (its report, shown as
// an info text): "line N: " and one of the reasons.
extern const char kRuleTooLong[];                // "too long"
extern const char kRuleTooManyRanges[];          // "too many class ranges"
extern const char kRuleNegatedEscapeInClass[];   // "a negated class escape inside a class"
extern const char kRuleRangeOutOfOrder[];        // "a range out of order"
extern const char kRuleUnclosedClass[];          // "an unclosed class"
extern const char kRuleNestedTooDeep[];          // "groups nested too deep"
extern const char kRuleUnclosedGroup[];          // "an unclosed group"
extern const char kRuleUnmatchedParen[];         // "an unmatched )"
extern const char kRuleRepeatsNothing[];         // "a repetition of nothing"
extern const char kRuleTrailingBackslash[];      // "a trailing backslash"
extern const char kRuleBackReference[];          // "back references are not supported"
extern const char kRuleOutOfMemory[];            // "out of memory"
extern const char kRuleDoesNotCompile[];         // "does not compile"
extern const char kRuleEmptyExpression[];        // "an empty expression"
extern const char kRuleAuthorWithoutName[];      // "author: without a name"
extern const char kRuleRateWithoutNumber[];      // "rate: needs a number of entries a minute"
extern const char kRuleErrorLine[];              // "line %d: %s"
