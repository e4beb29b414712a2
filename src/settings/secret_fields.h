#pragma once
// Secret values of the settings file, kept in the system's credential store
// (platform/secret_store.h) instead of the file.
//   secret_field_load    : the value of a secret key, from the store or the file
//   secret_field_save    : what the file is to keep for a secret key
//   secrets_in_file      : 1 when secrets stay in the settings file (no store)
//   secret_field_forget  : the program's memory of what it loaded (tests)
//
// A secret key (the classic "auth" value; every other source's tokens under
// keys of their own) is kept in the store under the name
// "<settings file>|<section>|<key>", the value in the form the file would
// hold, and the file's value is left empty. Where no store answers, the file
// keeps the value as it always did.
//
// A program writes a secret to the store only when its value changed since
// this program loaded it: a program that ends while another one authorised
// does not put its old token back.

// `file_value` is what the settings file holds for the key. A non-empty one
// (an older file, or one written without a store) is moved: put into the
// store and emptied in the file at once. Writes the value into out and
// answers 1, or 0 with out empty when there is none.
int secret_field_load(const char* path, const char* section, const char* key, const char* file_value,
                      char* out, int capacity);

// `value` is the key's value in the file's form ("" for none). Writes into
// file_out what the settings file keeps: "" when the store holds the value
// (it is written to the store when it changed since the load), else the value
// itself. Answers 1, or 0 (file_out empty) when it does not fit.
int secret_field_save(const char* path, const char* section, const char* key, const char* value,
                      char* file_out, int capacity);

int secrets_in_file();

void secret_field_forget();
