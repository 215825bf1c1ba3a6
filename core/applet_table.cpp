// The applet table and the usage-text block, both generated from applets.def
// so that the i-th usage text always belongs to the i-th entry.
#include "dispatch.h"
#include "applets.h"
#include "applet_names.h"

#define ZL_NO_HELP "\b"

#define APPLET(name, entry, link_dir, setuid, usage) {name, entry, (link_dir) << 4 | (setuid)},
const zl_applet applets[] = {
#include "applets.def"
	{nullptr, nullptr, 0},
};
#undef APPLET

const unsigned zl_applet_count = sizeof(applets) / sizeof(applets[0]) - 1;

#define APPLET(name, entry, link_dir, setuid, usage) usage "\0"
const char usage_texts[] =
#include "applets.def"
	;
#undef APPLET

namespace {

constexpr bool names_strictly_sorted()
{
	for (size_t i = 1; i < applet_name_count; ++i)
		if (applet_name_compare(applet_names[i - 1], applet_names[i]) >= 0)
			return false;
	return true;
}

// The dispatcher's binary search depends on this order.
static_assert(names_strictly_sorted(), "applets.def must be in strcmp order with unique names");

// Each code must fit its half of the byte; the links are made from these.
#define APPLET(name, entry, link_dir, setuid, usage) \
	static_assert((link_dir) <= 4 && (setuid) <= 1, "link-directory code 0 to 4, set-uid code 0 or 1: " name);
#include "applets.def"
#undef APPLET

} // namespace
