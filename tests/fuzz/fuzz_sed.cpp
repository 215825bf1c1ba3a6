// libFuzzer target: a sed script, then (after a NUL byte) the input it
// runs over. Every script is parsed; it is run only when its run is
// bounded: no label to jump back to, no `D`, and a growth of the pattern
// and hold spaces that stays small for the number of input lines.
#include "fuzz_support.h"
#include "text/sed.h"

#include <sys/mman.h>

namespace {

struct sed_case {
	char *script;
	const uint8_t *input;
	size_t input_size;
};

// The parser appends each command at the `next` of the last one it made,
// so that last command of an earlier input (emptied) stays until another
// takes its place; all the others are freed after each input.
sed_command *tail;
bool parsed; // the script was parsed to its end

void free_regex(sed_regex *rx)
{
	if (!rx)
		return;
	regfree(&rx->re);
	free(rx->literal);
	free(rx);
}

void empty_command(sed_command *cmd)
{
	free_regex(cmd->first_regex);
	free_regex(cmd->last_regex);
	free_regex(cmd->subst_regex);
	free(cmd->text);
	for (unsigned i = 0; i < cmd->piece_count; ++i)
		if (cmd->pieces[i].text) {
			free((void *)cmd->pieces[i].text); // the first literal piece starts the text
			break;
		}
	free(cmd->pieces);
	free(cmd->translate);
	*cmd = sed_command{};
}

// Frees the commands from first on but the last, which is emptied and
// becomes the tail; the old tail goes once it is not the last.
void free_commands(sed_command *first)
{
	if (!first)
		return;
	while (first->next) {
		sed_command *next = first->next;
		empty_command(first);
		free(first);
		first = next;
	}
	empty_command(first);
	free(tail);
	tail = first;
}

// How many doublings of the spaces one cycle can make, or -1 when the
// script could run without end.
int growth_bits(const sed_command *cmd)
{
	int bits = 0;
	for (; cmd; cmd = cmd->next) {
		switch (cmd->cmd) {
		case ':':
		case 'D':
			return -1;
		case 'G':
		case 'H':
		case 'N':
			++bits;
			break;
		case 's': {
			size_t piece_len = 1;
			for (unsigned i = 0; i < cmd->piece_count; ++i)
				piece_len += cmd->pieces[i].text ? cmd->pieces[i].len : 1;
			while (piece_len > 1) {
				++bits;
				piece_len >>= 1;
			}
			break;
		}
		}
	}
	return bits;
}

void run_sed(void *arg)
{
	sed_case *c = (sed_case *)arg;
	char *line = c->script;
	for (char *nl; (nl = strchr(line, '\n')); line = nl + 1) {
		*nl = '\0';
		sed_parse_line(line);
	}
	sed_parse_line(line);
	sed_parse_line("");
	parsed = true;
	sed_command *first = tail ? tail->next : sed.commands;
	int bits = growth_bits(first);
	size_t lines = 1;
	for (size_t i = 0; i < c->input_size; ++i)
		lines += c->input[i] == '\n';
	if (bits < 0 || bits * lines > 16)
		return;
	sed.commands = first;
	int fd = memfd_create("sed-input", 0);
	if (fd < 0 || write(fd, c->input, c->input_size) != (ssize_t)c->input_size)
		return;
	lseek(fd, 0, SEEK_SET);
	sed_process_file(fd, "input");
}

void finish(void)
{
	sed_finish_outputs();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("sed");
	fuzz_sweep_after_run = false;
	zl_applet_name = "sed";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_split parts = fuzz_split_at(data, size, 0);
	if (fuzz_heavy_regex(parts.head, parts.head_size))
		return 0;
	sed_case c = {fuzz_strndup(parts.head, parts.head_size), parts.tail, parts.tail_size};
	// The commands parsed before are kept (the parser appends to them);
	// each input starts with a fresh state after them.
	free(sed.continued);
	sed = sed_state{};
	sed.out = &sed_stdout;
	parsed = false;
	fuzz_run(run_sed, &c, finish);
	free_commands(tail ? tail->next : sed.commands);
	if (tail)
		tail->next = nullptr;
	// The parse ended in an error: what it had built of the command it
	// was reading is released as the process's end would release it. (A
	// run keeps blocks of its own from input to input.)
	if (!parsed) {
		fuzz_untrack(tail);
		fuzz_sweep();
		sed.continued = nullptr;
	}
	free(c.script);
	return 0;
}
