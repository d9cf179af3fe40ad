"""The Python module against the program: the same numbers give the same files,
the arrays are the files' pixels and samples, and nothing depends on threads."""
import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest
from PIL import Image

import faultmap

BINARY = os.environ["FAULTMAP_BINARY"]
SOURCE = os.environ["FAULTMAP_SOURCE_DIR"]


def run_program(tmp_path, *args):
    done = subprocess.run([BINARY, "-q", *args], cwd=tmp_path, capture_output=True)
    assert done.returncode == 0, done.stderr
    return done


def options(w, h, seed, faults, water, ice):
    return ["-x", str(w), "-y", str(h), "-s", str(seed), "-f", str(faults),
            "-w", str(water), "-i", str(ice)]


def read_pgm16(path):
    """The samples of a 16-bit P5 file, its comment lines skipped."""
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P5" and fields[3] == b"65535"
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[at + 1:], dtype=">u2").reshape(h, w)


# Sizes from one cell up, odd widths among them, and every edge of the ice
# budget: none, less than a row, whole caps, all of it, past all of it.
PLANETS = [
    (1, 1, 1, 10, 50, 50),
    (37, 23, 7, 300, 60, 10),
    (33, 16, 99, 200, 40, 0),
    (64, 32, 4000000000, 150, 70, -1),
    (63, 31, -5, 400, 30, 1),
    (40, 20, 3, 100, 60, 100),
    (40, 20, 3, 100, 60, 101),
    (640, 320, 42, 500, 60, 10),
]


@pytest.mark.parametrize("w,h,seed,faults,water,ice", PLANETS)
def test_save_writes_the_programs_bytes_and_classes_are_its_pixels(tmp_path, w, h, seed, faults,
                                                                    water, ice):
    run_program(tmp_path, *options(w, h, seed, faults, water, ice), "-o", "program.gif")
    planet = faultmap.Planet(w, h, seed, faults, water, ice)
    planet.save(str(tmp_path / "module.gif"))
    program = (tmp_path / "program.gif").read_bytes()
    assert (tmp_path / "module.gif").read_bytes() == program
    with Image.open(tmp_path / "program.gif") as im:
        assert im.size == (w, h)
        pixels = np.array(im.convert("P") if im.mode != "P" else im, dtype=np.uint8)
    assert planet.classes.shape == (h, w) and planet.classes.dtype == np.uint8
    assert np.array_equal(planet.classes, pixels)
    assert np.array_equal(planet.palette, faultmap.palette)
    assert faultmap.palette.shape == (49, 3)


def test_the_sample_map():
    planet = faultmap.Planet(640, 320, seed=42, faults=500, water=60, ice=10)
    with open(os.path.join(SOURCE, "docs", "sample.GIF"), "rb") as f:
        sample = f.read()
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "faultmap-sample-%d.gif" % os.getpid())
    try:
        planet.save(path)
        assert open(path, "rb").read() == sample
    finally:
        os.remove(path)


def test_parallel_png_saves_the_programs_bytes_with_the_same_pixels(tmp_path):
    args = options(1200, 600, 5, 600, 60, 10)
    run_program(tmp_path, *args, "-o", "program.png", "--heightmap=program-h.png",
                "--parallel-png")
    planet = faultmap.Planet(1200, 600, 5, 600, 60, 10)
    for threads in (1, 3, None):
        planet.save(str(tmp_path / "module.png"), heightmap=str(tmp_path / "module-h.png"),
                    parallel_png=True, threads=threads)
        assert (tmp_path / "module.png").read_bytes() == (tmp_path / "program.png").read_bytes()
        assert (tmp_path / "module-h.png").read_bytes() == \
            (tmp_path / "program-h.png").read_bytes()
    planet.save(str(tmp_path / "libpng.png"))
    assert (tmp_path / "libpng.png").read_bytes() != (tmp_path / "module.png").read_bytes()
    with Image.open(tmp_path / "module.png") as a, Image.open(tmp_path / "libpng.png") as b:
        assert a.tobytes() == b.tobytes()
    assert np.array_equal(np.array(Image.open(tmp_path / "module.png")), planet.classes)


@pytest.mark.parametrize("w,h,seed,faults,water,ice", PLANETS[1:5])
def test_heights_are_what_the_heightmap_encodes(tmp_path, w, h, seed, faults, water, ice):
    run_program(tmp_path, *options(w, h, seed, faults, water, ice), "-o", "m.gif",
                "--heightmap=h.pgm")
    samples = read_pgm16(tmp_path / "h.pgm")
    planet = faultmap.Planet(w, h, seed, faults, water, ice)
    heights = planet.heights.astype(np.int64)
    assert planet.heights.dtype == np.int32 and planet.heights.shape == (h, w)
    assert heights.min() >= planet.min_z and heights.max() <= planet.max_z
    span = planet.max_z - planet.min_z
    formula = ((heights - planet.min_z) * 65535 + span // 2) // span
    assert np.array_equal(formula, samples)
    assert np.array_equal(planet.heightmap, samples)
    assert planet.heightmap.dtype == np.uint16
    # The figures are those the file carries, and the water is counted by the sea level.
    text = (tmp_path / "h.pgm").read_bytes().split(b"\n")
    assert b"# MinZ %d" % planet.min_z in text
    assert b"# MaxZ %d" % planet.max_z in text
    assert b"# SeaLevel %d" % planet.sea_level in text
    assert planet.water_cells == int((heights < planet.sea_level).sum())
    assert planet.ice_cells == planet.ice_north + planet.ice_south


def test_arrays_and_files_do_not_depend_on_threads(tmp_path):
    first = None
    for threads in (1, 2, 3, 7, None):
        planet = faultmap.Planet(301, 150, 11, 2000, 55, 12, threads=threads)
        planet.save(str(tmp_path / "m.png"), heightmap=str(tmp_path / "h.r16"))
        files = ((tmp_path / "m.png").read_bytes(), (tmp_path / "h.r16").read_bytes())
        got = (planet.heights.copy(), planet.classes.copy(), planet.heightmap.copy(),
               planet.render(projection="orthographic", grid=10, shade=True), files)
        if first is None:
            first = got
        else:
            for a, b in zip(first[:4], got[:4]):
                assert np.array_equal(a, b), threads
            assert got[4] == first[4], threads


def test_views_are_the_programs_views(tmp_path):
    planet = faultmap.Planet(200, 100, 5, 800, 60, 10)
    view = ["--projection=mollweide", "--center=30,20", "--view-size=240x120", "--grid=15"]
    run_program(tmp_path, *options(200, 100, 5, 800, 60, 10), "-o", "v.gif", *view)
    image = planet.render(projection="mollweide", center=(30, 20), size=(240, 120), grid=15)
    with Image.open(tmp_path / "v.gif") as im:
        assert np.array_equal(image, np.array(im, dtype=np.uint8))
    run_program(tmp_path, *options(200, 100, 5, 800, 60, 10), "-o", "s.png", "--shade",
                "--projection=azimuthal")
    rgb = planet.render(projection="azimuthal", shade=True)
    assert rgb.shape == (100, 100, 3)
    with Image.open(tmp_path / "s.png") as im:
        assert np.array_equal(rgb, np.array(im.convert("RGB"), dtype=np.uint8))
    planet.save(str(tmp_path / "mine.png"), projection="azimuthal", shade=True)
    assert (tmp_path / "mine.png").read_bytes() == (tmp_path / "s.png").read_bytes()
    # The map itself, as the saved map's own pixels.
    assert np.array_equal(planet.render(), planet.classes)


def test_views_keep_their_planet_alive():
    classes = faultmap.Planet(50, 25, 1, 60, 50, 5).classes
    heights = faultmap.Planet(50, 25, 1, 60, 50, 5).heights
    again = faultmap.Planet(50, 25, 1, 60, 50, 5)
    assert np.array_equal(classes, again.classes)
    assert np.array_equal(heights, again.heights)
    assert not classes.flags.writeable and not heights.flags.writeable
    with pytest.raises(ValueError):
        classes[0, 0] = 1


def test_two_planets_on_two_python_threads_are_the_planets_made_alone():
    planets = [(256, 128, 1, 3000, 60, 10), (200, 150, 2, 2500, 40, 20)]
    alone = [faultmap.Planet(*s, threads=2) for s in planets]
    together = [None, None]

    def make(i):
        together[i] = faultmap.Planet(*planets[i], threads=2)

    threads = [threading.Thread(target=make, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(alone, together):
        assert np.array_equal(a.heights, b.heights)
        assert np.array_equal(a.classes, b.classes)
        assert np.array_equal(a.heightmap, b.heightmap)


def test_making_a_planet_lets_go_of_the_gil():
    # A thread that only counts can count while a planet is being made only if
    # the maker let go of the GIL: held, the counter would stand still.
    count = [0]
    stop = threading.Event()

    def counter():
        while not stop.is_set():
            count[0] += 1

    t = threading.Thread(target=counter)
    t.start()
    while count[0] == 0:
        pass
    before = count[0]
    faultmap.Planet(2048, 1024, 3, 20000, 60, 10, threads=1)
    after = count[0]
    stop.set()
    t.join()
    assert after - before > 1000


def test_progress_is_told_and_ctrl_c_stops_the_make():
    seen = []
    faultmap.Planet(256, 128, 1, 2000, 60, 10, progress=lambda *r: seen.append(r))
    assert {s for s, _, _ in seen} >= {"faults", "sea level"}
    assert all(0 <= done <= total for _, done, total in seen)

    # Ctrl-C arrives during the make: the next report raises it, and the planet is not made.
    sent = []

    def interrupt(stage, done, total):
        if not sent:
            sent.append(stage)
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        faultmap.Planet(512, 256, 1, 20000, 60, 10, threads=2, progress=interrupt)

    class Stop(Exception):
        pass

    def fail(*_):
        raise Stop()

    with pytest.raises(Stop):
        faultmap.Planet(256, 128, 1, 2000, 60, 10, progress=fail)


@pytest.mark.parametrize("kwargs,option", [
    (dict(width=0, height=10), "'--width' (-x)"),
    (dict(width=65536, height=10), "'--width' (-x)"),
    (dict(width=10, height=0), "'--height' (-y)"),
    (dict(width=10, height=70000), "'--height' (-y)"),
    (dict(width=10, height=10, seed=-2147483649), "'--seed' (-s)"),
    (dict(width=10, height=10, seed=4294967296), "'--seed' (-s)"),
    (dict(width=10, height=10, faults=-1), "'--faults' (-f)"),
    (dict(width=10, height=10, faults=2**31), "'--faults' (-f)"),
    (dict(width=10, height=10, water=2**31), "'--water' (-w)"),
    (dict(width=10, height=10, ice=-2**31 - 1), "'--ice' (-i)"),
    (dict(width=10, height=10, threads=0), "'--threads'"),
    (dict(width=10, height=10, threads=1025), "'--threads'"),
    (dict(width=10**30, height=10), "'--width' (-x)"),
])
def test_values_out_of_range_are_value_errors_naming_the_option(kwargs, option):
    with pytest.raises(ValueError) as e:
        faultmap.Planet(**kwargs)
    assert str(e.value).startswith("option " + option + ": ")
    assert "is out of range" in str(e.value)


def test_views_and_names_out_of_range_are_value_errors(tmp_path):
    planet = faultmap.Planet(20, 10, 1, 10, 50, 5)
    bad = [
        dict(projection="flat"), dict(center=(400, 0)), dict(center=(0, 10)),
        dict(projection="orthographic", center=(0, 91)), dict(size=(0, 5)),
        dict(size=(70000, 5)), dict(grid=0.001), dict(grid=91),
    ]
    for kwargs in bad:
        with pytest.raises(ValueError):
            planet.render(**kwargs)
        with pytest.raises(ValueError):
            planet.save(str(tmp_path / "x.png"), **kwargs)
    with pytest.raises(ValueError, match="no known extension"):
        planet.save(str(tmp_path / "x.jpg"))
    with pytest.raises(ValueError, match="no known extension"):
        planet.save(str(tmp_path / "x.gif"), heightmap=str(tmp_path / "h.txt"))
    with pytest.raises(ValueError, match="--shade"):
        planet.save(str(tmp_path / "x.gif"), shade=True)
    with pytest.raises(TypeError):
        faultmap.Planet(20.5, 10)
    assert os.listdir(tmp_path) == []


def test_a_save_that_fails_is_an_os_error_and_leaves_nothing(tmp_path):
    planet = faultmap.Planet(20, 10, 1, 10, 50, 5)
    missing = str(tmp_path / "no" / "such" / "m.gif")
    with pytest.raises(OSError) as e:
        planet.save(missing)
    assert e.value.errno == 2 and e.value.filename == missing
    # The map's name is a directory: refused before any work; and an old map
    # stays as it was when its heightmap cannot be written.
    (tmp_path / "dir.gif").mkdir()
    with pytest.raises(OSError):
        planet.save(str(tmp_path / "dir.gif"))
    (tmp_path / "old.gif").write_bytes(b"old")
    with pytest.raises(OSError) as e:
        planet.save(str(tmp_path / "old.gif"), heightmap=str(tmp_path / "no" / "h.png"))
    assert e.value.filename == str(tmp_path / "no" / "h.png")
    assert (tmp_path / "old.gif").read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["dir.gif", "old.gif"]


def test_lon_lat_and_cell_are_each_others_inverse():
    planet = faultmap.Planet(36, 18, 1, 10, 50, 5)
    assert faultmap.lon_lat(planet, 0, 0) == (5.0, 85.0)
    assert faultmap.lon_lat(planet, 35, 17) == (355.0, -85.0)
    for x in range(36):
        for y in range(18):
            lon, lat = faultmap.lon_lat(planet, x, y)
            assert faultmap.cell(planet, lon, lat) == (x, y)
            assert faultmap.cell(planet, lon - 360, lat) == (x, y)
    # Cells are half-open: an edge belongs to the cell east or south of it, the
    # last edges to the last cells.
    assert faultmap.cell(planet, 10.0, 90.0) == (1, 0)
    assert faultmap.cell(planet, 360.0, -90.0) == (0, 17)
    with pytest.raises(ValueError):
        faultmap.cell(planet, 0, 95)


def test_help_and_stubs_are_there():
    assert "Planet" in faultmap.__doc__
    assert faultmap.Planet.__doc__.startswith("One planet")
    assert faultmap.__version__
    assert set(faultmap.PROJECTIONS) == {"equirectangular", "orthographic", "mollweide",
                                         "mercator", "azimuthal"}
    stub = os.path.join(os.path.dirname(faultmap.__file__), "faultmap.pyi")
    text = open(stub).read()
    for name in ("class Planet", "def render", "def save", "def lon_lat", "def cell", "heights",
                 "classes", "heightmap", "palette", "sea_level", "water_cells", "ice_cells"):
        assert name in text


def test_memory_that_cannot_be_had_is_a_memory_error():
    # In a process of its own whose address space is capped far below the
    # 17 GB raster of the largest planet.
    script = """
import resource, faultmap
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
try:
    faultmap.Planet(65535, 65535, 1, 1, 50, 5)
except MemoryError as e:
    print("MemoryError", e)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("MemoryError"), done.stdout + done.stderr


def test_smooth_heights_are_the_programs(tmp_path):
    run_program(tmp_path, *options(120, 60, 4, 700, 60, 10), "-o", "m.gif",
                "--heightmap=h.pfm", "--smooth=2.5")
    data = (tmp_path / "h.pfm").read_bytes()
    header = b"Pf\n120 60\n-1.0\n"
    assert data.startswith(header)
    program = np.frombuffer(data[len(header):], dtype="<f4").reshape(60, 120)[::-1]
    planet = faultmap.Planet(120, 60, 4, 700, 60, 10, smooth=2.5, threads=3)
    assert planet.smooth.dtype == np.float32 and planet.smooth.shape == (60, 120)
    assert np.array_equal(planet.smooth, program)
    plain = faultmap.Planet(120, 60, 4, 700, 60, 10)
    assert plain.smooth is None
    assert np.array_equal(plain.classes, planet.classes)
    assert planet.heightmap.min() == 0 and planet.heightmap.max() == 65535
    planet.save(str(tmp_path / "mine.gif"), heightmap=str(tmp_path / "mine.pfm"))
    assert (tmp_path / "mine.pfm").read_bytes() == data
    assert (tmp_path / "mine.gif").read_bytes() == (tmp_path / "m.gif").read_bytes()
    for bad in (-1.0, 90.5):
        with pytest.raises(ValueError, match="--smooth"):
            faultmap.Planet(10, 10, smooth=bad)


def test_the_water_is_the_programs(tmp_path):
    run_program(tmp_path, *options(160, 80, 9, 500, 60, 10), "-o", "m.gif",
                "--rivers=5e-5", "--lake-min=0", "--flow=f.pfm", "--smooth=1")
    data = (tmp_path / "f.pfm").read_bytes()
    header = b"Pf\n160 80\n-1.0\n"
    assert data.startswith(header)
    program = np.frombuffer(data[len(header):], dtype="<f4").reshape(80, 160)[::-1]
    planet = faultmap.Planet(160, 80, 9, 500, 60, 10, smooth=1, rivers=5e-5, lake_min=0.0,
                             threads=2)
    assert planet.flow.dtype == np.float64 and planet.flow.shape == (80, 160)
    assert np.array_equal(planet.flow.astype(np.float32), program)
    drawn = planet.water_classes
    assert set(np.unique(drawn)) - set(range(51)) == set()
    assert (drawn == faultmap.RIVER).any()
    assert np.array_equal(planet.render(rivers=True), drawn)
    assert faultmap.water_palette.shape == (51, 3)
    assert np.array_equal(faultmap.water_palette[:49], faultmap.palette)
    figures = planet.river_figures
    assert figures["river_cells"] == int((planet.river_order > 0).sum())
    planet.save(str(tmp_path / "mine.gif"), rivers=True)
    assert (tmp_path / "mine.gif").read_bytes() == (tmp_path / "m.gif").read_bytes()
    plain = faultmap.Planet(160, 80, 9, 500, 60, 10)
    assert plain.flow is None and plain.water_classes is None and plain.river_figures is None
    with pytest.raises(ValueError, match="--rivers"):
        faultmap.Planet(10, 10, rivers=0.0)
    with pytest.raises(ValueError, match="--lake-min"):
        faultmap.Planet(10, 10, rivers=1e-4, lake_min=-1.0)


def test_geotiffs_are_the_programs(tmp_path):
    run_program(tmp_path, *options(120, 60, 4, 700, 60, 10), "-o", "m.tif",
                "--heightmap=h.tif", "--radius=3389.5")
    planet = faultmap.Planet(120, 60, 4, 700, 60, 10)
    planet.save(str(tmp_path / "mine.tif"), heightmap=str(tmp_path / "mine-h.tif"), radius=3389.5)
    assert (tmp_path / "mine.tif").read_bytes() == (tmp_path / "m.tif").read_bytes()
    assert (tmp_path / "mine-h.tif").read_bytes() == (tmp_path / "h.tif").read_bytes()
    with pytest.raises(ValueError, match="--radius"):
        planet.save(str(tmp_path / "x.tif"), radius=0)


def test_the_climate_is_the_programs(tmp_path):
    run_program(tmp_path, *options(120, 60, 4, 700, 60, 10), "-o", "m.gif",
                "--temperature-map=t.pfm", "--precipitation-map=p.pfm", "--biome-map=b.png")
    planet = faultmap.Planet(120, 60, 4, 700, 60, 10, climate=True, threads=3)
    for name, layer in (("t.pfm", planet.temperature), ("p.pfm", planet.precipitation)):
        data = (tmp_path / name).read_bytes()
        header = b"Pf\n120 60\n-1.0\n"
        assert data.startswith(header)
        program = np.frombuffer(data[len(header):], dtype="<f4").reshape(60, 120)[::-1]
        assert layer.dtype == np.float32 and np.array_equal(layer, program)
    assert planet.biomes.shape == (60, 120)
    assert int(planet.biomes.max()) < len(faultmap.BIOMES)
    assert faultmap.BIOMES[0] and len(set(faultmap.BIOMES)) == len(faultmap.BIOMES)
    plain = faultmap.Planet(120, 60, 4, 700, 60, 10)
    assert plain.temperature is None and plain.biomes is None
    assert np.array_equal(plain.classes, planet.classes)
