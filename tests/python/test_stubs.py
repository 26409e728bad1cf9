"""The type stubs, skerrow/_skerrow.pyi, against the module itself: every name the package
exports has a stub, and each function's parameters (names, kinds and defaults) are those of the
signature pybind11 gives the function, the first line of its docstring."""

import ast
import pathlib

import skerrow

STUBS = pathlib.Path(skerrow._skerrow.__file__).with_name("_skerrow.pyi")


def stub_definitions():
    tree = ast.parse(STUBS.read_text(encoding="utf-8"))
    return {node.name: node for node in tree.body
            if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


def parameters_of(function):
    """(name, kind, default) of each parameter of an ast.FunctionDef."""
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [None] * (len(positional) - len(arguments.defaults)) + arguments.defaults
    described = [(argument.arg, "positional", default) for argument, default in zip(positional, defaults)]
    described += [(argument.arg, "keyword", default)
                  for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return [(name, kind, None if default is None else ast.literal_eval(default))
            for name, kind, default in described]


def module_signature(function):
    """The signature pybind11 writes first in the docstring, read as a Python definition."""
    first_line = function.__doc__.splitlines()[0]
    return ast.parse(f"def {first_line}: ...").body[0]


def test_every_export_has_a_stub():
    stubs = stub_definitions()
    exported = [name for name in skerrow.__all__ if name != "__version__"]
    assert sorted(exported) == sorted(stubs)
    assert "__version__: str" in STUBS.read_text(encoding="utf-8")
    assert (STUBS.parent / "py.typed").exists()


def test_function_stubs_take_the_module_parameters():
    for name, stub in stub_definitions().items():
        exported = getattr(skerrow, name)
        if isinstance(stub, ast.ClassDef):
            for member in stub.body:
                assert hasattr(exported, member.name), f"{name}.{member.name}"
            continue
        signature = module_signature(exported)
        assert signature.name == name
        assert parameters_of(stub) == parameters_of(signature), name


def test_every_function_is_documented():
    for name in skerrow.__all__:
        exported = getattr(skerrow, name)
        if callable(exported):
            lines = exported.__doc__.strip().splitlines()
            assert len(lines) > 2, name
    assert "ValueError" in skerrow.__doc__ and "OSError" in skerrow.__doc__
