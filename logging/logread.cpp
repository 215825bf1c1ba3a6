// logread: prints the shared log ring once, or follows it with -f.
#include "zl.h"
#include "applets.h"
#include "logging/log_ring.h"

#include <csignal>
#include <ctime>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// SIGINT ends the reader, but only between passes: it stays blocked and is
// taken while the follower sleeps, so an interrupt can never cut a line in
// half or let buffered output go out twice.
sigset_t interrupt_set;

bool interrupted_within(time_t seconds)
{
	struct timespec wait = {seconds, 0};
	return sigtimedwait(&interrupt_set, nullptr, &wait) == SIGINT;
}

// A follower that slept while the writer went round the ring may hold an
// offset that no longer lies between the oldest message and the write
// position; it starts again at the oldest message.
int32_t still_in_ring(const log_ring_header *ring, int32_t pos)
{
	int32_t size = ring->data_size;
	int32_t used = (ring->write_pos - ring->first_msg + size) % size;
	int32_t ahead = (pos - ring->first_msg + size) % size;
	return ahead <= used ? pos : ring->first_msg;
}

// Prints from pos up to the write position; each text is bounded by the
// end of the data area so that a damaged ring cannot lead past the segment.
int32_t print_texts(const log_ring_header *ring, int32_t pos)
{
	const char *data = log_ring_data(ring);
	while (pos != ring->write_pos) {
		size_t n = strnlen(data + pos, ring->data_size - pos);
		fwrite(data + pos, 1, n, stdout);
		pos += (int32_t)n + 1;
		if (pos >= ring->data_size)
			pos = 0;
	}
	return pos;
}

const log_ring_header *ring; // detached once reading ends

void read_ring(bool follow)
{
	int shm_id = shmget(LOG_RING_KEY, 0, 0);
	if (shm_id == -1)
		zl_error_msg_and_die("Can't find circular buffer");
	void *addr = shmat(shm_id, nullptr, SHM_RDONLY);
	if (addr == (void *)-1)
		zl_error_msg_and_die("Can't get access to circular buffer from syslogd");
	ring = (const log_ring_header *)addr;
	int sem_id = semget(LOG_RING_KEY, 0, 0);
	if (sem_id == -1) {
		shmdt(addr);
		zl_error_msg_and_die("Can't get access to semaphone(s) for circular buffer from syslogd");
	}
	int32_t pos = -1;
	for (;;) {
		log_ring_semop(sem_id, log_ring_reader_down, 2, "SMrdn");
		// The start is read under the semaphore too: a writer in between
		// could otherwise leave it inside a message it just overwrote.
		if (pos < 0)
			pos = follow ? ring->write_pos : ring->first_msg;
		if (ring->first_msg == ring->write_pos || pos == ring->write_pos) {
			if (follow) {
				log_ring_semop(sem_id, log_ring_reader_up, 1, "SMrup");
				if (interrupted_within(1))
					return;
				continue;
			}
			puts("<empty syslog>");
		}
		if (follow)
			pos = still_in_ring(ring, pos);
		pos = print_texts(ring, pos);
		fflush(stdout);
		log_ring_semop(sem_id, log_ring_reader_up, 1, "SMrup");
		if (!follow || interrupted_within(0))
			return;
	}
}

} // namespace

int logread_main(int argc, char **argv)
{
	if (argc > 2 || (argc == 2 && strcmp(argv[1], "-f") != 0))
		zl_show_usage();
	sigemptyset(&interrupt_set);
	sigaddset(&interrupt_set, SIGINT);
	sigprocmask(SIG_BLOCK, &interrupt_set, nullptr);
	read_ring(argc == 2);
	if (ring)
		shmdt(ring);
	zl_fflush_stdout_and_exit(0);
}
