/*
 * Checks that applet names ascend strictly in strcmp order, so that none repeats, that a null
 * entry follows the last one, and that lookup_applet finds each listed name and refuses unlisted
 * ones.
 */
#include <gtest/gtest.h>

#include "zl.h"
#include "dispatch.h"

TEST(AppletTable, SortedUniqueAndTerminated)
{
	ASSERT_GT(zl_applet_count, 0u);
	for (unsigned i = 1; i < zl_applet_count; ++i)
		EXPECT_LT(strcmp(applets[i - 1].name, applets[i].name), 0) << applets[i].name;
	EXPECT_EQ(applets[zl_applet_count].name, nullptr);
	EXPECT_EQ(applets[zl_applet_count].entry, nullptr);
}

TEST(AppletTable, LookupFindsEveryEntryAndNothingElse)
{
	for (unsigned i = 0; i < zl_applet_count; ++i)
		EXPECT_EQ(lookup_applet(applets[i].name), &applets[i]);
	for (const char *name : {"", "frob", "zzz", "!", "truex", "tru"})
		EXPECT_EQ(lookup_applet(name), nullptr) << name;
}
