"""Files as the skerrow module takes them: the errors it raises, paths of every kind, the
addresses handed out one at a time in bounded memory, and a file scanned in parts and joined."""

import errno
import os
import pathlib
import pickle
import threading

import pytest

import skerrow
from conftest import INPUTS, LINES, SETTINGS, text_of

FILE_FUNCTIONS = {
    "scan_file": skerrow.scan_file,
    # A list of one file raises nothing: its OSError is the list's one item, raised here.
    "record_files": lambda path, **settings: raised(skerrow.record_files([path], **settings)[0]),
    "count_files": lambda path, **settings: raised(skerrow.count_files([path], **settings)[0]),
    "count_file": skerrow.count_file,
    "record_file": skerrow.record_file,
    "iter_file": lambda path, **settings: list(skerrow.iter_file(path, **settings)),
    "record_part": lambda path, **settings: skerrow.record_part(path, 0, 100, **settings),
    "count_part": lambda path, **settings: skerrow.count_part(path, 0, 100, **settings),
}
TEXT_FUNCTIONS = {"scan": skerrow.scan, "count": skerrow.count, "record": skerrow.record}


def raised(result):
    if isinstance(result, OSError):
        raise result
    return result


@pytest.mark.parametrize("function", FILE_FUNCTIONS)
@pytest.mark.parametrize(
    "name, exception, number",
    [
        ("missing.txt", FileNotFoundError, errno.ENOENT),
        ("folder", IsADirectoryError, errno.EISDIR),
        ("plain.txt/inside.txt", NotADirectoryError, errno.ENOTDIR),
    ],
    ids=["missing", "folder", "under a file"],
)
def test_a_file_that_cannot_be_read_raises_oserror(tmp_path, function, name, exception, number):
    (tmp_path / "folder").mkdir()
    (tmp_path / "plain.txt").write_bytes(b"a@b.cd\n")
    for path in (str(tmp_path / name), os.fsencode(tmp_path / name), tmp_path / name):
        with pytest.raises(exception) as raised:
            FILE_FUNCTIONS[function](path)
        assert raised.value.errno == number
        assert raised.value.strerror == os.strerror(number)
        # The file as the caller named it.
        assert raised.value.filename is path


@pytest.mark.parametrize("function", FILE_FUNCTIONS)
def test_paths_of_every_kind_name_the_same_file(tmp_path, function):
    # A name that is not UTF-8, given as bytes and as the str os.fsdecode() makes of it.
    path = tmp_path / os.fsdecode(b"caf\xe9 \xff.txt")
    path.write_bytes(b"write to user@mail.example.com\n")
    results = [FILE_FUNCTIONS[function](given) for given in (path, str(path), os.fsencode(path))]
    assert results[0] == results[1] == results[2]


def test_files_scanned_in_one_call_give_each_its_own_result(tmp_path, scanner):
    """The files of a list in their order, each with its own record or count, or the OSError
    of the file alone, the files after it still scanned. A FIFO that no one writes, or a
    device, is refused without a byte read and without waiting, as a walk refuses them."""
    files = []
    for index, name in enumerate(INPUTS):
        path = tmp_path / f"input{index}.txt"
        path.write_bytes(INPUTS[name])
        files.append(path)
    (tmp_path / "folder").mkdir()
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    unreadable = [tmp_path / "missing.txt", tmp_path / "folder", fifo, "/dev/null"]
    paths = files[:3] + unreadable + files[3:]
    results = {}

    def scan():
        results["records"] = skerrow.record_files(paths, separator=";")
        results["counts"] = skerrow.count_files(iter(paths))

    scanning = threading.Thread(target=scan, daemon=True)
    scanning.start()
    scanning.join(timeout=60)
    if scanning.is_alive():
        # Lets the scan go, so that the test ends.
        with open(fifo, "wb"):
            pass
        pytest.fail("the list waited on its FIFO")
    records, counts = results["records"], results["counts"]
    assert len(records) == len(counts) == len(paths)
    for path, record, count in zip(paths, records, counts):
        if path in unreadable:
            continue
        assert record == scanner.record(path, ["--separator", ";"])
        assert count == scanner.count(path)
    refusals = {
        "missing.txt": (FileNotFoundError, errno.ENOENT),
        "folder": (IsADirectoryError, errno.EISDIR),
        "fifo": (OSError, None),
        "null": (OSError, None),
    }
    for offset, path in enumerate(unreadable):
        exception, number = refusals[os.path.basename(path)]
        for result in (records[3 + offset], counts[3 + offset]):
            assert type(result) is exception
            assert result.errno == number
            assert result.filename is path
            if number is None:
                assert result.strerror == "Only regular files can be scanned, and this is none"
    assert skerrow.record_files([]) == [] and skerrow.count_files(()) == []


@pytest.mark.parametrize(
    "settings, message",
    [
        ({"split": "\ud800"}, "the split text is not valid UTF-8"),
        ({"separator": "x\udcff"}, "the separator is not valid UTF-8"),
        ({"whole": True, "split": ","}, "split cannot be given with it"),
        ({"straight_down": True, "separator": ";"}, "separator cannot be given with it"),
    ],
    ids=["split text", "separator", "split with whole", "separator with straight down"],
)
def test_settings_that_cannot_be_used_raise_valueerror(tmp_path, settings, message):
    path = tmp_path / "input.txt"
    path.write_bytes(b"a@b.cd\n")
    for function in FILE_FUNCTIONS.values():
        with pytest.raises(ValueError, match=message):
            function(path, **settings)
    for function in TEXT_FUNCTIONS.values():
        with pytest.raises(ValueError, match=message):
            function("a@b.cd", **settings)
    # The defaults given as they are, even with whole and straight down, are no change.
    assert skerrow.scan("a@b.cd", split=" ", whole=True) == ["a@b.cd"]
    assert skerrow.record("a@b.cd", separator="::", straight_down=True) == b"a@b.cd\r\n\r\n"


def test_arguments_of_the_wrong_kind_raise(tmp_path):
    for function in TEXT_FUNCTIONS.values():
        with pytest.raises(TypeError):
            function(42)
        with pytest.raises(TypeError):
            function("a@b.cd", split=b" ")
    for function in FILE_FUNCTIONS.values():
        with pytest.raises(TypeError):
            function(42)
        # The system would take the name up to its NUL, another file.
        with pytest.raises(ValueError, match="embedded null byte"):
            function(str(tmp_path / "a\0b"))
    with pytest.raises(ValueError, match="carried values"):
        skerrow.record_part(tmp_path, 0, 1, b"not values")
    with pytest.raises(TypeError):
        skerrow.record_part(tmp_path, 0, 1, "not bytes")


def test_iter_file_hands_addresses_out_lazily_in_bounded_memory(tmp_path):
    """A writer feeds a FIFO far more text than the iterator may hold. Once the first address
    is taken, the writer gets no further than what the pipe, the reader and the queue of
    batches hold, a few MiB; closing the iterator stops the scan, and the writer's pipe breaks."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    block = b"a@b.cd x@@y.zz user@example.org\n" * 2048
    total = 256 << 20
    written = [0]
    broken = threading.Event()

    def write():
        try:
            with open(fifo, "wb", buffering=0) as writer:
                while written[0] < total:
                    written[0] += writer.write(block)
        except BrokenPipeError:
            broken.set()

    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    addresses = skerrow.iter_file(fifo)
    assert [next(addresses) for _ in range(4)] == ["a@b.cd", "x@b.cd", "user@example.org", "a@b.cd"]
    # Let the writer run on until it waits on the pipe.
    for _ in range(50):
        before = written[0]
        threading.Event().wait(0.1)
        if written[0] == before:
            break
    assert written[0] < 16 << 20
    addresses.close()
    writer.join(timeout=60)
    assert broken.is_set()
    with pytest.raises(StopIteration):
        next(addresses)


def test_iter_file_raises_the_failure_on_iteration_and_closes(tmp_path):
    addresses = skerrow.iter_file(tmp_path / "missing.txt")
    with pytest.raises(FileNotFoundError):
        next(addresses)
    with pytest.raises(StopIteration):
        next(addresses)

    path = tmp_path / "input.txt"
    path.write_bytes(text_of(LINES * 100))
    with skerrow.iter_file(path) as addresses:
        first = next(addresses)
    assert first == "anna.berg@lists.exa"
    with pytest.raises(StopIteration):
        next(addresses)
    addresses.close()  # a second close does nothing


def joined(path, parts, settings):
    """The record of the parts joined in file order, as the module's documentation tells."""
    carried, record = None, b""
    for part in parts:
        if part.handed_from > part.begin:
            record += skerrow.record_part(path, part.begin, part.handed_from, carried, **settings).record
        record += part.record
        carried = part.carried or carried
    return record + b"\r\n" if record else record


@pytest.mark.parametrize("settings_name", SETTINGS)
def test_parts_scanned_apart_join_into_one_scan(tmp_path, scanner, settings_name):
    settings, options = SETTINGS[settings_name]
    data = INPUTS["every kind of line"] + INPUTS["lone CRs and LFs"]
    path = tmp_path / "input.txt"
    path.write_bytes(data)
    expected = scanner.record(path, options)
    count = scanner.count(path, options)
    assert count > 20
    cut_sets = [[0, cut, len(data)] for cut in range(len(data) + 1)]
    cut_sets += [list(range(0, len(data), step)) + [len(data)] for step in (1, 13, 200)]
    for cuts in cut_sets:
        parts = [skerrow.record_part(path, start, stop, **settings)
                 for start, stop in zip(cuts, cuts[1:])]
        # As another process hands them back.
        parts = pickle.loads(pickle.dumps(parts))
        assert joined(path, parts, settings) == expected, cuts
    # Counts join the same way.
    counted = 0
    carried = None
    for start, stop in zip(cuts, cuts[1:]):
        part = skerrow.count_part(path, start, stop, **settings)
        assert part.record is None
        if part.handed_from > part.begin:
            counted += skerrow.count_part(path, part.begin, part.handed_from, carried, **settings).count
        counted += part.count
        carried = part.carried or carried
    assert counted == count


def test_a_part_tells_its_bytes_and_its_values(tmp_path):
    path = tmp_path / "input.txt"
    path.write_bytes(b"first@mail.example.org\r\nx@@y.zz and more\nlast@example.com\n")
    # A line starts after its CR, and the LF after that CR is an empty line of its own.
    first = skerrow.record_part(path, 0, 10)
    assert (first.begin, first.end, first.handed_from, first.count) == (0, 23, 0, 1)
    assert first.record == b"first@mail.exa::"
    assert first.carried is not None
    # The next part knows its values only once its own tokens have set them all, on its last
    # line: every address of it is left to the join, which scans it from the values before.
    second = skerrow.record_part(path, 10, 50)
    assert (second.begin, second.end, second.handed_from) == (23, 58, 58)
    assert (second.count, second.record) == (0, b"")
    assert second.carried is not None
    again = skerrow.record_part(path, second.begin, second.handed_from, first.carried)
    assert (again.begin, again.end, again.handed_from) == (23, 58, 23)
    assert again.record == b"x@mail.exa::last@example.com::"
    assert again.carried == second.carried
    # No line starts inside a part of one line: it holds nothing.
    empty = skerrow.record_part(path, 2, 20)
    assert (empty.begin, empty.end, empty.handed_from, empty.count) == (20, 20, 20, 0)
    assert pickle.loads(pickle.dumps(first)) == first
    assert first != second
