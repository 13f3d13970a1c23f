"""Leveler: one leveler stream, block by block, as a plugin host runs it."""

import threading

import numpy as np
import pytest

import tamborix
from conftest import program

RATE = 48000

# The host parameters with the tool's ranges (the tech's own, and -144 dB as
# the lowest gain the tool takes) and the tech's defaults.
VALUES = [
    # name, lowest, highest, default
    ("mode", 0, 2, 1),
    ("input_gain", -144, 30, 0),
    ("output_gain", -144, 12, 0),
    ("bypass_gain", -144, 0, 0),
    ("front_trim", -60, 0, -3),
    ("center_trim", -60, 0, 0),
    ("back_trim", -60, 0, -3),
    ("side_trim", -60, 0, -3),
]


def test_defaults_read_back_as_the_tech_sets_them():
    with tamborix.Leveler(RATE, 2) as leveler:
        for name, _, _, default in VALUES:
            assert getattr(leveler, name) == default, name
        assert leveler.leveling is True
        assert leveler.side_pair is False


@pytest.mark.parametrize("channels,side_pair", [(1, False), (2, False), (6, False), (7, True), (8, True)])
def test_the_side_pair_is_on_by_default_where_channels_feed_it(channels, side_pair):
    with tamborix.Leveler(RATE, channels) as leveler:
        assert leveler.side_pair is side_pair
    with tamborix.Leveler(RATE, channels, side_pair=not side_pair) as leveler:
        assert leveler.side_pair is (not side_pair)


@pytest.mark.parametrize("channels", [1, 2, 6, 8])
@pytest.mark.parametrize("leveling", [True, False])
def test_latency_is_the_delay_of_the_stream(channels, leveling):
    # 256 frames of staging and the look-ahead (28 frames leveling, 14 off);
    # with leveling off the stream is the input delayed, unchanged (the side
    # pair switched on, or it would be silent).
    x = program(9000, channels, RATE, seed=channels)
    with tamborix.Leveler(RATE, channels, leveling=leveling, side_pair=True) as leveler:
        assert leveler.latency == (284 if leveling else 270)
        latency = leveler.latency
        y = leveler.process(x)
    assert not y[:latency].any()
    if leveling:
        assert y[latency:].any()
    else:
        np.testing.assert_array_equal(y[latency:], x[:-latency])


@pytest.mark.parametrize("channels", [1, 2, 6, 8])
def test_blocks_of_any_size_give_the_stream_of_one_call(channels):
    x = program(3 * RATE, channels, RATE, seed=10 + channels)
    params = dict(mode=2, input_gain=3, side_pair=True)
    with tamborix.Leveler(RATE, channels, **params) as whole:
        expected = whole.process(x)
    rng = np.random.default_rng(channels)
    sizes = []
    while sum(sizes) < len(x):
        sizes.append(int(rng.choice([0, 1, 7, 255, 256, 257, 480, 4096, 70001])))
    with tamborix.Leveler(RATE, channels, **params) as blocks:
        cuts = np.cumsum([0] + sizes)
        parts = [blocks.process(x[a:b]) for a, b in zip(cuts[:-1], cuts[1:])]
    np.testing.assert_array_equal(np.concatenate(parts), expected)


def test_mono_takes_frames_as_1d_or_one_column_and_streams_what_level_aligns():
    x = program(2 * RATE, 1, RATE, seed=3)
    with tamborix.Leveler(RATE, 1) as a, tamborix.Leveler(RATE, 1) as b:
        flat = a.process(x[:, 0])
        column = b.process(x)
        latency = a.latency
    assert flat.shape == (2 * RATE,) and column.shape == (2 * RATE, 1)
    np.testing.assert_array_equal(flat, column[:, 0])
    aligned = tamborix.level(x[:, 0], RATE)
    np.testing.assert_array_equal(flat[latency:], aligned[:-latency])


@pytest.mark.parametrize("name,lowest,highest,default", VALUES)
def test_values_inside_the_range_are_taken_and_outside_refused(name, lowest, highest, default):
    with tamborix.Leveler(RATE, 2) as leveler:
        for value in (lowest, highest):
            setattr(leveler, name, value)
            # The tech stores dB as a linear factor and reads it back as set
            # or one dB nearer to 0; the mode exactly.
            back = getattr(leveler, name)
            toward_zero = value - np.sign(value)
            assert back == value or (name != "mode" and back == toward_zero), (value, back)
        for value in (lowest - 1, highest + 1, 2**40):
            with pytest.raises(ValueError, match=f"{name}={value} is out of range: {lowest} to {highest}"):
                setattr(leveler, name, value)
            with pytest.raises(ValueError, match=f"{lowest} to {highest}"):
                tamborix.Leveler(RATE, 2, **{name: value})
        # Refusals leave the value as it was.
        setattr(leveler, name, default)
        with pytest.raises(ValueError):
            setattr(leveler, name, highest + 1)
        assert getattr(leveler, name) == default


@pytest.mark.parametrize("name,value,error", [
    ("input_gain", 1.5, TypeError),
    ("input_gain", "3", TypeError),
    ("mode", True, TypeError),
    ("leveling", "off", TypeError),
    ("side_pair", 2.0, TypeError),
    ("loudness", 1, TypeError),
])
def test_values_of_the_wrong_kind_are_refused(name, value, error):
    with pytest.raises(error, match=name):
        tamborix.Leveler(RATE, 2, **{name: value})


def test_numpy_integers_and_booleans_are_taken():
    with tamborix.Leveler(RATE, 8, input_gain=np.int16(-6), side_pair=np.bool_(True)) as leveler:
        assert leveler.input_gain in (-6, -5)
        assert leveler.side_pair is True


def test_side_pair_off_silences_channels_7_and_8_and_a_set_takes_effect_at_once():
    x = program(RATE, 8, RATE, seed=8)
    with tamborix.Leveler(RATE, 8, side_pair=False) as leveler:
        assert not leveler.process(x)[:, 6:].any()
        leveler.side_pair = True
        assert leveler.side_pair is True
        assert leveler.process(x)[leveler.latency:, 6:].any()


def test_a_parameter_set_on_a_running_stream_equals_the_same_set_on_a_fresh_one():
    x = program(2 * RATE, 2, RATE, seed=4)
    half = RATE
    with tamborix.Leveler(RATE, 2) as a, tamborix.Leveler(RATE, 2) as b:
        first = a.process(x[:half])
        a.output_gain = -6
        a.mode = 0
        second = a.process(x[half:])
        np.testing.assert_array_equal(first, b.process(x[:half]))
        b.output_gain = -6
        b.mode = 0
        np.testing.assert_array_equal(second, b.process(x[half:]))
        # and the change is heard: the stream differs from one without it
    with tamborix.Leveler(RATE, 2) as c:
        unchanged = c.process(x)
    assert not np.array_equal(np.concatenate([first, second]), unchanged)


def test_reset_starts_the_stream_afresh_and_keeps_the_parameters():
    x = program(2 * RATE, 6, RATE, seed=5)
    params = dict(mode=0, input_gain=6, front_trim=-10, leveling=True)
    with tamborix.Leveler(RATE, 6, **params) as used, tamborix.Leveler(RATE, 6, **params) as fresh:
        used.process(program(RATE, 6, RATE, seed=99))
        used.reset()
        assert used.front_trim in (-10, -9) and used.mode == 0
        np.testing.assert_array_equal(used.process(x), fresh.process(x))


@pytest.mark.parametrize("fill,expected_as", [
    (np.nan, 0.0), (np.inf, 0.0), (-np.inf, 0.0),
    (1e30, 2.0**20), (-1e30, -(2.0**20)),
])
def test_samples_not_finite_or_beyond_the_bound_are_taken_as_the_tech_takes_them(fill, expected_as):
    # Not finite: as 0.0; beyond +-2**20: as the bound.
    x = program(RATE, 2, RATE, seed=6)
    odd = x.copy()
    odd[1000:1010, 0] = fill
    odd[30000, 1] = fill
    same = x.copy()
    same[1000:1010, 0] = expected_as
    same[30000, 1] = expected_as
    with tamborix.Leveler(RATE, 2) as a, tamborix.Leveler(RATE, 2) as b:
        got = a.process(odd)
        assert np.isfinite(got).all()
        np.testing.assert_array_equal(got, b.process(same))


def test_other_dtypes_and_layouts_are_converted_by_value():
    x = program(RATE, 2, RATE, seed=7)
    pcm = np.round(x * 1000).astype(np.int16)
    cases = [x.astype(np.float64), np.asfortranarray(x), np.repeat(x, 2, axis=0)[::2], pcm]
    expected = [x, x, x, pcm.astype(np.float32)]
    for block, want in zip(cases, expected):
        with tamborix.Leveler(RATE, 2) as a, tamborix.Leveler(RATE, 2) as b:
            np.testing.assert_array_equal(a.process(block), b.process(want))


@pytest.mark.parametrize("block,error,message", [
    (np.zeros((10, 2, 1), np.float32), ValueError, "3-D"),
    (np.zeros((), np.float32), ValueError, "0-D"),
    (np.zeros((10, 0), np.float32), ValueError, "0 channels"),
    (np.zeros((10, 9), np.float32), ValueError, "9 channels"),
    (np.zeros((2, 48000), np.float32), ValueError, "48000 channels"),
    (np.zeros((10, 6), np.float32), ValueError, "this Leveler takes 2"),
    (np.zeros(10, np.float32), ValueError, "1 channels; this Leveler takes 2"),
    (np.zeros((10, 2), np.complex64), TypeError, "real numbers"),
    (np.array([["a", "b"]]), TypeError, "real numbers"),
    (None, TypeError, "real numbers"),
])
def test_blocks_of_the_wrong_shape_or_kind_are_refused(block, error, message):
    with tamborix.Leveler(RATE, 2) as leveler:
        with pytest.raises(error, match=message):
            leveler.process(block)
        # and the stream goes on unharmed
        assert leveler.process(np.zeros((5, 2), np.float32)).shape == (5, 2)


@pytest.mark.parametrize("rate,channels,error", [
    (0, 2, ValueError), (-44100, 2, ValueError), (2**32, 2, ValueError),
    (48000, 0, ValueError), (48000, 9, ValueError), (48000.0, 2, TypeError),
])
def test_construction_refuses_rates_and_channel_counts_the_leveler_cannot_run(rate, channels, error):
    with pytest.raises(error):
        tamborix.Leveler(rate, channels)


@pytest.mark.parametrize("rate,tables", [(8000, 32000), (38049, 32000), (38050, 44100),
                                         (46049, 44100), (46050, 48000), (192000, 48000)])
def test_a_rate_is_leveled_with_the_tables_it_snaps_to(rate, tables):
    x = program(RATE, 2, RATE, seed=11)
    with tamborix.Leveler(rate, 2) as a, tamborix.Leveler(tables, 2) as b:
        assert a.rate == rate
        np.testing.assert_array_equal(a.process(x), b.process(x))


def test_a_closed_leveler_refuses_everything_and_closes_twice():
    leveler = tamborix.Leveler(RATE, 2)
    with leveler:
        leveler.process(np.zeros((10, 2), np.float32))
    assert leveler.closed
    leveler.close()
    calls = [lambda: leveler.process(np.zeros((10, 2), np.float32)), leveler.reset,
             lambda: leveler.latency, lambda: leveler.mode,
             lambda: setattr(leveler, "mode", 0), lambda: leveler.__enter__()]
    for call in calls:
        with pytest.raises(ValueError, match="closed"):
            call()


def test_objects_on_parallel_threads_give_what_one_thread_gives():
    signals = [program(4 * RATE, c, RATE, seed=20 + i) for i, c in enumerate([1, 2, 6, 8, 2, 6])]
    expected = []
    for x in signals:
        with tamborix.Leveler(RATE, x.shape[1], mode=2) as leveler:
            expected.append(np.concatenate([leveler.process(x[i:i + 4800]) for i in range(0, len(x), 4800)]))
    got = [None] * len(signals)

    def run(i):
        with tamborix.Leveler(RATE, signals[i].shape[1], mode=2) as leveler:
            x = signals[i]
            got[i] = np.concatenate([leveler.process(x[j:j + 4800]) for j in range(0, len(x), 4800)])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(signals))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for want, have in zip(expected, got):
        np.testing.assert_array_equal(have, want)


def test_a_second_thread_is_refused_while_one_processes():
    # A long block keeps the first thread inside process() while the main
    # thread tries the same object.
    x = program(60 * RATE, 8, RATE, seed=30)
    leveler = tamborix.Leveler(RATE, 8)
    started = threading.Event()
    result = {}

    def run():
        started.set()
        result["y"] = leveler.process(x)

    worker = threading.Thread(target=run)
    worker.start()
    started.wait()
    refusals = []
    while worker.is_alive() and not refusals:
        try:
            leveler.process(x[:10])
        except ValueError as error:
            refusals.append(str(error))
    # Now the first thread is inside process(): closing and resetting are
    # refused too (a close that went through found it finished).
    for call in (leveler.reset, leveler.close):
        try:
            call()
        except ValueError as error:
            refusals.append(str(error))
    worker.join()
    assert result["y"].shape == x.shape
    assert refusals and all("in use" in r for r in refusals)
    leveler.close()


def test_a_block_whose_conversion_closes_the_leveler_is_refused_not_a_crash():
    leveler = tamborix.Leveler(RATE, 2)

    class Closing:
        def __array__(self, dtype=None):
            leveler.close()
            return np.zeros((10, 2), np.float32)

    with pytest.raises(ValueError, match="in use"):
        leveler.process(Closing())
    assert leveler.process(np.ones((10, 2), np.float32)).shape == (10, 2)
    leveler.close()
