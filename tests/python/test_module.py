import ombrix
import pytest


def test_workspace_name_is_constant():
    assert ombrix.workspace_name() == "ombrix"


def test_workspace_name_takes_no_arguments():
    with pytest.raises(TypeError):
        ombrix.workspace_name(1)
