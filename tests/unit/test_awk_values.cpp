// awk value layer: number formatting and scanning, the conversions of a
// cell with CONVFMT, numeric-looking input, comparisons of such values,
// and the hash table behind variables and arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "awk_harness.h"

using namespace awk;

namespace {

std::string str(Cell *c)
{
	size_t len;
	const char *p = str_of(c, &len);
	return std::string(p, len);
}

// The value of an expression, evaluated by the interpreter.
Cell *value_of(const std::string &expr)
{
	Stmt *s = awk_test::last_begin("zl_unit_result = (" + expr + ")");
	Cell tmp{};
	return eval(s->e1, &tmp); // the assignment yields the variable itself
}

} // namespace

TEST(AwkValues, FormatNumber)
{
	awk_test::start();
	struct { const char *fmt; double d; bool integer_rule; const char *out; } cases[] = {
		{"%.6g", 0.1 + 0.2, true, "0.3"},
		{"%.6g", 3.0, true, "3"},
		{"%.6g", -17, true, "-17"},
		{"%.6g", 2147483648.0, true, "2147483648"},      // beyond 32 bits, still an integer
		{"%.6g", 9007199254740992.0, true, "9007199254740992"},
		{"%.6g", 1e16, true, "1e+16"},                   // beyond 53 bits: the format
		{"%.6g", 0.000001, true, "1e-06"},
		{"%.6g", 100.0 / 3, true, "33.3333"},
		{"%.2f", 3.14159, true, "3.14"},
		{"%.2f", 3.0, false, "3.00"},
		{"%d", 1.9, false, "1"},
		{"%x", 255, false, "ff"},
		{"%d", 3e9, false, "3000000000"},
		{"", 1.5, false, ""},
	};
	for (auto &c : cases) {
		char buf[64];
		format_number(buf, sizeof buf, c.fmt, c.d, c.integer_rule);
		EXPECT_STREQ(buf, c.out) << c.fmt << " " << c.d;
	}
	char small[4];
	EXPECT_EQ(format_number(small, sizeof small, "%.6g", 123456, true), 3u);
	EXPECT_STREQ(small, "123");
}

TEST(AwkValues, BadFormatsAreErrors)
{
	awk_test::start();
	char buf[64];
	for (const char *fmt : {"%s", "%ld%", "%d%d", "%*d", "%5q"})
		EXPECT_EXIT(format_number(buf, sizeof buf, fmt, 0.5, true), testing::ExitedWithCode(1),
		            "Invalid format specifier") << fmt;
}

TEST(AwkValues, ScanNumber)
{
	struct { const char *text; double value; bool whole; } cases[] = {
		{"12", 12, true}, {" 12 ", 12, true}, {"\t-3.25\n", -3.25, true}, {"+4", 4, true},
		{".5", 0.5, true}, {"5.", 5, true}, {"1e3", 1000, true}, {"2E-2", 0.02, true},
		{"12abc", 12, false}, {"1e", 1, false}, {"abc", 0, false}, {"", 0, false}, {" ", 0, false},
		{"0x1A", 0, false}, {"nancy", 0, false}, {"inf", 0, false}, {"-", 0, false},
		{"123456789012345678901", 123456789012345678901.0, true}, {"0.1", 0.1, true},
	};
	for (auto &c : cases) {
		bool whole;
		double d = scan_number(c.text, strlen(c.text), &whole);
		EXPECT_EQ(d, c.value) << c.text;
		EXPECT_EQ(whole, c.whole) << c.text;
	}
}

TEST(AwkValues, CellConversionsFollowConvfmt)
{
	awk_test::start();
	Cell c{};
	EXPECT_EQ(str(&c), "");
	EXPECT_EQ(get_num(&c), 0);
	set_num(&c, 0.1 + 0.2);
	EXPECT_EQ(str(&c), "0.3");
	set_text(sv.CONVFMT, "%.2f", 4);
	set_num(&c, 3.14159);
	EXPECT_EQ(str(&c), "3.14");
	set_text(sv.CONVFMT, "%.3f", 4); // a cached string follows the new CONVFMT
	EXPECT_EQ(str(&c), "3.142");
	set_num(&c, 42);
	EXPECT_EQ(str(&c), "42");        // integers never use CONVFMT
	set_text(sv.CONVFMT, "%.6g", 4);
	set_text(&c, "2.5x", 4);
	EXPECT_EQ(get_num(&c), 2.5);
	EXPECT_EQ(str(&c), "2.5x");
	clear_value(&c);
}

TEST(AwkValues, NumericLookingInput)
{
	awk_test::start();
	struct { const char *text; bool input; bool numeric; } cases[] = {
		{"12", true, true}, {" 1e1 ", true, true}, {"-0.5", true, true}, {"12abc", true, false},
		{"", true, false}, {"abc", true, false}, {"12", false, false}, // a string constant
	};
	for (auto &k : cases) {
		Cell c{};
		if (k.input)
			set_input(&c, k.text, strlen(k.text));
		else
			set_text(&c, k.text, strlen(k.text));
		EXPECT_EQ(is_numeric(&c), k.numeric) << k.text;
		clear_value(&c);
	}
	Cell unset{};
	EXPECT_TRUE(is_numeric(&unset)); // never assigned: both 0 and ""
	EXPECT_FALSE(is_true(&unset));
}

TEST(AwkValues, ComparisonsOfInputValues)
{
	awk_test::start();
	set_input(var_cell("zl_in12"), " 12 ", 4);
	set_input(var_cell("zl_in9"), "9", 1);
	set_input(var_cell("zl_inabc"), "12abc", 5);
	struct { const char *expr; double result; } cases[] = {
		{"zl_in12 == 12", 1},     // input that looks numeric compares as a number
		{"zl_in9 < zl_in12", 1},  // both numeric
		{"zl_inabc < 2", 1},      // not numeric: "12abc" < "2" as strings
		{"\"10\" < 9", 1},        // a string constant is a string
		{"zl_unset == 0", 1},
		{"zl_unset == \"\"", 1},
		{"(zl_empty = \"\") == 0", 0},
		{"\"a\" < \"b\"", 1},
		{"2 < 10", 1},
		{"\"2\" < \"10\"", 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(get_num(value_of(c.expr)), c.result) << c.expr;
}

TEST(AwkValues, HashTable)
{
	Hash *h = hash_new();
	EXPECT_EQ(h->nbuckets, 61u);
	char key[16];
	for (int i = 1; i <= 671; ++i) {
		int n = snprintf(key, sizeof key, "k%d", i);
		hash_get(h, key, n)->val.num = i;
		EXPECT_EQ(h->nbuckets, i < 671 ? 61u : 251u) << i; // 671 / 61 = 11 > 10
	}
	EXPECT_EQ(h->count, 671u);
	for (int i = 1; i <= 671; i += 67) {
		int n = snprintf(key, sizeof key, "k%d", i);
		HItem *it = hash_find(h, key, n);
		ASSERT_NE(it, nullptr);
		EXPECT_EQ(it->val.num, i);
	}
	hash_remove(h, "k5", 2);
	hash_remove(h, "absent", 6);
	EXPECT_EQ(hash_find(h, "k5", 2), nullptr);
	EXPECT_EQ(h->count, 670u);
	// keys with NUL bytes and empty keys are keys like any other
	hash_get(h, "a\0b", 3);
	hash_get(h, "", 0);
	EXPECT_NE(hash_find(h, "a\0b", 3), nullptr);
	EXPECT_EQ(hash_find(h, "a", 1), nullptr);
	EXPECT_NE(hash_find(h, "", 0), nullptr);
	uint32_t n;
	Str **keys = hash_keys(h, &n);
	EXPECT_EQ(n, 672u);
	for (uint32_t i = 0; i < n; ++i)
		str_unref(keys[i]);
	free(keys);
	hash_clear(h);
	EXPECT_EQ(h->count, 0u);
	EXPECT_EQ(hash_find(h, "k1", 2), nullptr);
}

TEST(AwkValues, IterationOrderIsBucketOrder)
{
	// h = h * 63 + byte: "z" is bucket 0, "10" 24, "9" 57, "x" 59, "y" 60
	Hash *h = hash_new();
	for (const char *k : {"x", "y", "z", "10", "9"})
		hash_get(h, k, strlen(k));
	uint32_t n;
	Str **keys = hash_keys(h, &n);
	std::string order;
	for (uint32_t i = 0; i < n; ++i) {
		order += keys[i]->data;
		order += ' ';
		str_unref(keys[i]);
	}
	free(keys);
	EXPECT_EQ(order, "z 10 9 x y ");
	EXPECT_EQ(name_hash("\xff", 1), 0xffffffffu); // bytes count as signed
}
