// Python bindings: zor.pack and zor.unpack on bytes, zor.Error for failures.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <string_view>

#include "zor/zor.h"

namespace py = pybind11;

namespace {
// Borrows the object's memory without copying, so the view is valid only while the bytes object
// lives. The length is passed explicitly, which keeps embedded zero bytes.
std::string_view view(const py::bytes& b) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(b.ptr(), &data, &size) != 0) throw py::error_already_set();
  return {data, static_cast<size_t>(size)};
}

// None gives no view, while empty bytes give an empty one, which still counts as a reference.
std::optional<std::string_view> optionalView(const std::optional<py::bytes>& b) {
  if (!b) return std::nullopt;
  return view(*b);
}
}  // namespace

PYBIND11_MODULE(zor, m) {
  m.doc() = "Lossless compression of sequence text, above all DNA";
  m.attr("__version__") = ZOR_VERSION;
  // zor.Error (a ValueError) with the failure's message, without its closing line break.
  static py::exception<zor::Error> error(m, "Error", PyExc_ValueError);
  // Rethrowing is how the type is recovered from the pointer. Exceptions other than zor::Error
  // escape this lambda, and pybind11 hands them to the next translator.
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const zor::Error& e) {
      std::string message = e.what();
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
      PyErr_SetString(error.ptr(), message.c_str());
    }
  });

  m.def(
      "pack",
      [](const py::bytes& data, int k, int b, std::optional<py::bytes> reference, int threads) {
        // The effort is not exposed to Python and keeps its PackOptions default.
        zor::PackOptions options;
        options.k = k;
        options.b = b;
        options.threads = threads;
        // Both views are taken while the interpreter lock is held; the arguments keep their
        // objects alive until the call returns.
        const std::string_view input = view(data);
        options.reference = optionalView(reference);
        std::vector<std::uint8_t> packed;
        {
          // Other Python threads run during the compression, so nothing in this scope may touch
          // Python objects. The lock is taken back at the closing brace, also when pack throws,
          // before the result object or the exception is built.
          py::gil_scoped_release unlocked;
          packed = zor::pack(input, options);
        }
        return py::bytes(reinterpret_cast<const char*>(packed.data()), packed.size());
      },
      py::arg("data"), py::arg("k") = 12, py::arg("b") = 3, py::arg("reference") = py::none(),
      py::arg("threads") = 0,
      "Compresses bytes of 7-bit text; returns what ZorPack writes as the .ZOR file.\n"
      "threads=0: the CPUs the process may run on. Raises zor.Error on failure.");

  m.def(
      "unpack",
      [](const py::bytes& data, std::optional<py::bytes> reference) {
        zor::UnpackOptions options;
        const std::string_view compressed = view(data);
        options.reference = optionalView(reference);
        std::string text;
        {
          py::gil_scoped_release unlocked;
          text = zor::unpack({reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size()}, options);
        }
        // Copies the text into a bytes object, with no decoding to str.
        return py::bytes(text);
      },
      py::arg("data"), py::arg("reference") = py::none(),
      "Restores bytes compressed by pack or ZorPack. Raises zor.Error on a damaged\n"
      "or mismatched input.");
}
