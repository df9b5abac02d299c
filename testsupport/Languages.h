// The language files the widget tests switch between.
#pragma once

namespace pv::test {

// Makes the language file of that name shipped in app/ active (a failure of
// the test when it cannot be read); null makes the built-in French active again.
void UseLanguage(const char* file);

}  // namespace pv::test
