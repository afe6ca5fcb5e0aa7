"""The Python module: round trips, files identical to ZorPack's, errors."""
import os
import random
import subprocess

import pytest
import zor


def planted_dna(n, seed):
    rng = random.Random(seed)
    text = bytearray(rng.choice(b"acgt") for _ in range(n))
    for start in range(2000, n - 600, 1500):
        source = rng.randrange(0, start - 500)
        text[start:start + 400] = text[source:source + 400]
    return bytes(text)


DNA = planted_dna(20000, 1)
TEXT = b"In the beginning was the word,\nAND THE WORD WAS GOOD.\n" * 300


@pytest.mark.parametrize("data,kwargs", [
    (DNA, {}),
    (DNA, {"k": 8, "b": 2, "threads": 3}),
    (DNA, {"b": 0}),
    (TEXT, {}),
    (b"", {}),
    (b"x", {}),
])
def test_round_trip(data, kwargs):
    packed = zor.pack(data, **kwargs)
    assert isinstance(packed, bytes)
    assert zor.unpack(packed) == data


def test_thread_count_does_not_change_the_file():
    assert zor.pack(DNA, threads=1) == zor.pack(DNA, threads=4) == zor.pack(DNA)


@pytest.mark.skipif("ZORPACK" not in os.environ, reason="ZORPACK names the program")
@pytest.mark.parametrize("data,args,kwargs", [
    (DNA, [], {}),
    (DNA, ["-o", "8", "2"], {"k": 8, "b": 2}),
    (TEXT, ["-o", "12", "0"], {"b": 0}),
])
def test_pack_writes_zorpacks_file(tmp_path, data, args, kwargs):
    (tmp_path / "in.txt").write_bytes(data)
    subprocess.run([os.environ["ZORPACK"], "in.txt", "--quiet", *args], cwd=tmp_path, check=True)
    assert zor.pack(data, **kwargs) == (tmp_path / "in.ZOR").read_bytes()


def test_reference():
    reference, data = DNA[:8000], DNA[8000:]
    packed = zor.pack(data, reference=reference)
    assert len(packed) < len(zor.pack(data))
    assert zor.unpack(packed, reference=reference) == data
    with pytest.raises(zor.Error):
        zor.unpack(packed)


@pytest.mark.parametrize("call", [
    lambda: zor.pack(DNA, k=12, b=-1),
    lambda: zor.pack(DNA, k=0, b=3),
    lambda: zor.pack(DNA, k=70000),
    lambda: zor.pack(DNA, threads=-1),
    lambda: zor.pack(bytes([200]) * 10),
    lambda: zor.unpack(b"\xff\x00\x13"),
    lambda: zor.unpack(zor.pack(DNA)[:-40]),
])
def test_errors(call):
    with pytest.raises(zor.Error) as failure:
        call()
    assert str(failure.value)
    assert isinstance(failure.value, ValueError)


def test_arguments_are_bytes():
    with pytest.raises(TypeError):
        zor.pack("acgt")
