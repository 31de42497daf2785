import _vesk_core


def test_module_imports():
    assert _vesk_core.__name__ == "_vesk_core"
