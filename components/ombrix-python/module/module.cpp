#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "ombrix_python/workspace.hpp"

namespace {

PyObject* workspace_name(PyObject*, PyObject*) {
  const auto name = ombrix_python::workspace_name();
  return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

PyMethodDef kMethods[] = {
    {"workspace_name", workspace_name, METH_NOARGS, "workspace_name()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "ombrix", nullptr, -1, kMethods};

}  // namespace

PyMODINIT_FUNC PyInit_ombrix() { return PyModule_Create(&kModule); }
