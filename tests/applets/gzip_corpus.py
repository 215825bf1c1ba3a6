"""The mixed text corpus of the gzip tests and of bench/gzip."""
import os
from pathlib import Path

# The text corpus of the round trips, in MiB. ctest keeps it small; the
# full-size run is ZELKOVA_GZIP_CORPUS_MB=60, by hand (bench/gzip uses 60).
CORPUS_MB = float(os.environ.get("ZELKOVA_GZIP_CORPUS_MB", "3"))


def build_corpus(path, size):
    """Text files from /usr/share and /usr/include, in a fixed order,
    concatenated up to size bytes (repeated if the machine has fewer)."""
    files = []
    for top in ("/usr/include", "/usr/share"):
        for root, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                p = os.path.join(root, name)
                if not os.path.islink(p) and os.path.isfile(p) and not name.endswith((".gz", ".Z", ".xz", ".bz2")):
                    files.append(p)
    with open(path, "wb") as out:
        written = 0
        while written < size:
            for p in files:
                try:
                    data = Path(p).read_bytes()[: size - written]
                except OSError:
                    continue
                out.write(data)
                written += len(data)
                if written >= size:
                    break
    return path
