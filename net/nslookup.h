// nslookup's answer display, apart from the resolver calls.
#pragma once

struct hostent;

// "*** Unknown host" without an answer; else the label and official name,
// then its IPv4 addresses, five on the first line and four on each after.
void nslookup_print_answer(const char *label, const hostent *answer);
