"""The type stub describes the module as built: every keyword of Leveler,
level, level_file and level_files, with the defaults a new Leveler reads
back."""

import ast
import pathlib

import pytest

import tamborix

FILE_OPTIONS = {"format", "dither", "quality", "overwrite", "measure", "codec", "bitrate",
                "audio_stream", "preset", "target", "true_peak", "strict"}
STUB = pathlib.Path(tamborix.__file__).with_name("__init__.pyi")


def stub_functions():
    tree = ast.parse(STUB.read_text())
    found = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    leveler = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Leveler")
    found["Leveler"] = next(n for n in leveler.body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    return found


def keyword_defaults(function):
    args = function.args
    return {a.arg: ast.literal_eval(d) for a, d in zip(args.kwonlyargs, args.kw_defaults)}


@pytest.mark.parametrize("name,extra", [
    ("Leveler", set()), ("level", set()),
    ("level_file", FILE_OPTIONS), ("level_files", FILE_OPTIONS | {"client", "out_ext"}),
])
def test_the_stub_names_every_parameter(name, extra):
    assert set(keyword_defaults(stub_functions()[name])) == set(tamborix.PARAMETERS) | extra
    assert callable(getattr(tamborix, name))


def test_the_stub_defaults_are_those_of_a_new_leveler():
    defaults = keyword_defaults(stub_functions()["Leveler"])
    with tamborix.Leveler(48000, 2) as leveler:
        for name in tamborix.PARAMETERS:
            if name == "side_pair":
                assert defaults[name] is None
            else:
                assert getattr(leveler, name) == defaults[name], name
