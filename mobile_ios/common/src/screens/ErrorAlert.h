#pragma once

// Shows over the key window the alert of a failed step: the translated "ERROR" title, the translated message of
// the key and the translated button key ("OK" unless given) as its only button; closing it does nothing more.
void showErrorAlert(const char* messageKey, const char* buttonKey = "OK");
