"""Every function of the skerrow module against skerrow-scan on the same inputs: the record
(`skerrow-scan FILE`), the addresses (`-o`) and the count (`-c`), with each of the settings;
a file large enough to be scanned in chunks; text given as bytes, str and other buffers; threads
that scan at once."""

import concurrent.futures
import os
import random
import threading

import pytest

import skerrow
from conftest import INPUTS, LINES, SETTINGS, text_of


@pytest.mark.parametrize("settings_name", SETTINGS)
@pytest.mark.parametrize("input_name", INPUTS)
def test_every_function_gives_what_skerrow_scan_gives(tmp_path, scanner, input_name, settings_name):
    data = INPUTS[input_name]
    settings, options = SETTINGS[settings_name]
    path = tmp_path / "input.txt"
    path.write_bytes(data)
    record = scanner.record(path, options)
    addresses = scanner.addresses(path, options)
    count = scanner.count(path, options)
    assert count == len(addresses)
    as_text = data.decode("utf-8", "surrogateescape")

    assert skerrow.record_file(path, **settings) == record
    assert skerrow.record(data, **settings) == record
    assert skerrow.record(as_text, **settings) == record
    assert skerrow.scan_file(path, **settings) == addresses
    assert skerrow.scan(data, **settings) == addresses
    assert skerrow.scan(as_text, **settings) == addresses
    assert list(skerrow.iter_file(path, **settings)) == addresses
    assert skerrow.count_file(path, **settings) == count
    assert skerrow.count(data, **settings) == count
    assert skerrow.record_files([path, path], **settings) == [record, record]
    assert skerrow.count_files([path], **settings) == [count]


@pytest.fixture(scope="module")
def large_file(tmp_path_factory):
    """A file past the 8 MiB from which files and text are scanned on every processor, whose
    lines borrow from the ones before them across any cut."""
    lines = []
    for index in range(170_000):
        lines.append(b"line %d user%d@mail%d.example.com, then a@@x.y.z" % (index, index % 97, index % 13))
        if index % 5 == 0:
            lines.append(b"x@@y.zz opens line %d" % index)
        if index % 1000 == 0:
            lines.extend(LINES)
    data = text_of(lines)
    assert len(data) > 9 << 20, len(data)
    path = tmp_path_factory.mktemp("large") / "large.txt"
    path.write_bytes(data)
    return path, data


@pytest.mark.parametrize("settings_name", ["defaults", "straight down", "whole addresses"])
def test_a_large_file_and_large_text_give_one_scan(scanner, large_file, settings_name):
    path, data = large_file
    settings, options = SETTINGS[settings_name]
    record = scanner.record(path, options)
    addresses = scanner.addresses(path, options)
    assert len(addresses) > 100_000

    assert skerrow.record_file(path, **settings) == record
    assert skerrow.record(data, **settings) == record
    assert skerrow.record(data.decode("utf-8", "surrogateescape"), **settings) == record
    assert skerrow.scan_file(path, **settings) == addresses
    assert skerrow.scan(data, **settings) == addresses
    assert list(skerrow.iter_file(path, **settings)) == addresses
    assert skerrow.count_file(path, **settings) == len(addresses)
    assert skerrow.count(data, **settings) == len(addresses)


def test_threads_scan_at_once(scanner, large_file):
    path, data = large_file
    record = scanner.record(path)
    addresses = scanner.addresses(path)
    calls = [
        (skerrow.record_file, path, record),
        (skerrow.record, data, record),
        (skerrow.scan_file, path, addresses),
        (skerrow.scan, data, addresses),
        (lambda given: list(skerrow.iter_file(given)), path, addresses),
        (skerrow.count, data, len(addresses)),
    ]
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        futures = [(pool.submit(function, argument), expected)
                   for function, argument, expected in calls * 2]
        for future, expected in futures:
            assert future.result() == expected


@pytest.mark.parametrize("function", ["scan_file", "iter_file"])
def test_a_scan_lets_other_threads_run_while_it_waits(tmp_path, function):
    """The scan of a FIFO waits for a writer and for its bytes; only this thread can be that
    writer, which it could not be if the scan held the GIL meanwhile."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    found = {}

    def scan():
        found["addresses"] = list(getattr(skerrow, function)(fifo))

    scanning = threading.Thread(target=scan, daemon=True)
    scanning.start()
    with open(fifo, "wb") as writer:
        writer.write(b"first@example.com\nx@@y.zz\n")
    scanning.join(timeout=60)
    assert not scanning.is_alive()
    assert found["addresses"] == ["first@example.com", "x@example.com"]


@pytest.mark.parametrize(
    "text",
    [
        b"see a@b.cd\r\nx@@y.zz\n",
        bytearray(b"see a@b.cd\r\nx@@y.zz\n"),
        memoryview(b"..see a@b.cd\r\nx@@y.zz\n")[2:],
        "see a@b.cd\r\nx@@y.zz\n",
    ],
    ids=["bytes", "bytearray", "memoryview", "str"],
)
def test_text_is_any_buffer_or_str(text):
    assert skerrow.scan(text) == ["a@b.cd", "x@b.cd"]
    assert skerrow.record(text, separator=",") == b"a@b.cd,x@b.cd,\r\n"


@pytest.mark.parametrize(
    "text, as_bytes",
    [
        ("caf\u00e9@caf\u00e9.example", "caf\u00e9@caf\u00e9.example".encode()),
        # Bytes that a str was decoded from with surrogateescape are those bytes again.
        ("x\udcffy@example.com", b"x\xffy@example.com"),
        # Any other lone surrogate is read as the invalid bytes of its UTF-8 form.
        ("x\ud800y@example.com", b"x\xed\xa0\x80y@example.com"),
        ("\ufeffuser@example.com", b"\xef\xbb\xbfuser@example.com"),
    ],
    ids=["not ASCII", "escaped bytes", "lone surrogate", "byte-order mark"],
)
def test_a_str_is_scanned_as_a_file_of_its_utf8(tmp_path, scanner, text, as_bytes):
    path = tmp_path / "input.txt"
    path.write_bytes(as_bytes)
    assert skerrow.record(text) == scanner.record(path)
    assert skerrow.scan(text) == scanner.addresses(path)


@pytest.mark.parametrize("source", ["file", "bytes", "fifo"])
def test_a_record_larger_than_its_input_is_whole(tmp_path, scanner, source):
    """A record is written into the bytes object Python gets, with room for the input's size (or
    a little, when a FIFO's size is not known): short addresses with a long separator outgrow
    that room many times over, and the object must grow without losing a byte."""
    data = b"".join(b"a%d@b.cd\n" % index for index in range(40_000))
    separator = "-" * 40
    path = tmp_path / "input.txt"
    path.write_bytes(data)
    expected = scanner.record(path, ["--separator", separator])
    assert len(expected) > 4 * len(data)

    if source == "file":
        assert skerrow.record_file(path, separator=separator) == expected
    elif source == "bytes":
        assert skerrow.record(data, separator=separator) == expected
    else:
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as writer:
                writer.write(data)

        feeding = threading.Thread(target=feed, daemon=True)
        feeding.start()
        assert skerrow.record_file(fifo, separator=separator) == expected
        feeding.join(timeout=60)


@pytest.mark.parametrize("whole", [False, True], ids=["shortened", "whole"])
def test_recurring_addresses_come_back_as_they_stand(tmp_path, scanner, whole):
    """The table through which equal addresses share a str must hand each address its own:
    addresses that agree in length and in their first and last eight bytes look alike to it and
    must not be taken for one another, nor may addresses that are not ASCII, nor ones that come
    back only after thousands of others."""
    rng = random.Random(11)
    alike = [f"sameHead{index:04d}@mid.example" for index in range(3000)]
    unlike = [f"caf\u00e9{index}@caf\u00e9.example" for index in range(50)] + [
        f"{word}@{word}.example.org" for word in ("ann", "bo", "cyd", "dee")
    ]
    lines = [
        " ".join(rng.choice(alike if rng.random() < 0.7 else unlike) for _ in range(10))
        for _ in range(4000)
    ]
    data = "\n".join(lines).encode()
    path = tmp_path / "recurring.txt"
    path.write_bytes(data)
    settings = {"whole": whole}
    options = ["--whole"] if whole else []
    expected = scanner.addresses(path, options)
    assert len(set(expected)) > 2000
    assert skerrow.scan_file(path, **settings) == expected
    assert skerrow.scan(data, **settings) == expected
    assert list(skerrow.iter_file(path, **settings)) == expected
