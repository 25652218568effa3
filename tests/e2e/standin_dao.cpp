// A stand-in for DAO's DBEngine, registered under its class in a test's own
// Wine prefix. Like DAO on a machine with only its run-time installed, it
// creates an engine only through IClassFactory2::CreateInstanceLic with DAO's
// run-time licence key. It records every call it receives to standin.log
// beside the DLL and answers CompactDatabase as standin.mode there says:
//   copy      (or no file) copy SrcName to DstName, failing as DAO does when
//             DstName exists or SrcName is missing; success otherwise
//   prepared  write standin.mdb (beside the DLL) at DstName, failing as DAO
//             does when DstName exists; the test puts there what DAO wrote,
//             e.g. a sound database that lacks one of the source's rows
//   fail      fail without writing anything
#include <windows.h>

#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

constexpr CLSID kDbEngineClass = {
    0x00000100, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
constexpr IID kDbEngineInterface = {
    0x00000021, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
constexpr wchar_t kClassKey[] = L"CLSID\\{00000100-0000-0010-8000-00AA006D2EA4}";
constexpr DISPID kCompactDatabase = 0x60030010;
constexpr wchar_t kRuntimeLicenceKey[] = L"mbmabptebkjcdlgtjmskjwtsdhjbmkmwtrak";

HMODULE g_module = nullptr;
std::atomic<long> g_objects{0};

std::wstring BesideModule(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(g_module, path, MAX_PATH);
  std::wstring dir(path);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + name;
}

void Log(const std::wstring& line) {
  const std::wstring out = line + L"\r\n";
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, out.data(), static_cast<int>(out.size()), nullptr,
                                      0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, out.data(), static_cast<int>(out.size()), bytes.data(), n,
                        nullptr, nullptr);
  HANDLE file =
      ::CreateFileW(BesideModule(L"standin.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string Mode() {
  HANDLE file = ::CreateFileW(BesideModule(L"standin.mode").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "copy";
  char buffer[32] = {};
  DWORD got = 0;
  ::ReadFile(file, buffer, sizeof buffer - 1, &got, nullptr);
  ::CloseHandle(file);
  std::string mode(buffer, got);
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r' || mode.back() == ' '))
    mode.pop_back();
  return mode;
}

std::wstring Describe(const VARIANT& v) {
  if (v.vt == VT_BSTR) return L"BSTR:" + std::wstring(v.bstrVal ? v.bstrVal : L"");
  wchar_t text[64];
  if (v.vt == VT_ERROR) {
    std::swprintf(text, 64, L"ERROR:%08lx", static_cast<unsigned long>(v.scode));
  } else {
    std::swprintf(text, 64, L"VT%u", static_cast<unsigned>(v.vt));
  }
  return text;
}

class Engine final : public IDispatch {
 public:
  Engine() { ++g_objects; }
  virtual ~Engine() { --g_objects; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kDbEngineInterface) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs_;
    if (left == 0) {
      Log(L"release");
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (i == 0 && ::lstrcmpiW(names[i], L"CompactDatabase") == 0) {
        ids[i] = kCompactDatabase;
      } else {
        hr = DISP_E_UNKNOWNNAME;
      }
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT*, EXCEPINFO* failure, UINT*) override {
    if (id != kCompactDatabase) return DISP_E_MEMBERNOTFOUND;
    // The arguments come last first: SrcName is the highest index.
    std::wstring line = L"CompactDatabase flags=" + std::to_wstring(flags) + L" args=" +
                        std::to_wstring(params->cArgs) + L" named=" +
                        std::to_wstring(params->cNamedArgs);
    for (UINT i = params->cArgs; i > 0; --i) line += L" | " + Describe(params->rgvarg[i - 1]);
    Log(line);
    if (params->cArgs < 2 || params->rgvarg[params->cArgs - 1].vt != VT_BSTR ||
        params->rgvarg[params->cArgs - 2].vt != VT_BSTR) {
      return DISP_E_TYPEMISMATCH;
    }
    const std::wstring src = params->rgvarg[params->cArgs - 1].bstrVal;
    const std::wstring dst = params->rgvarg[params->cArgs - 2].bstrVal;
    const std::string mode = Mode();
    bool ok = false;
    if (mode == "copy") {
      ok = ::CopyFileW(src.c_str(), dst.c_str(), TRUE) != 0;
    } else if (mode == "prepared") {
      ok = ::GetFileAttributesW(src.c_str()) != INVALID_FILE_ATTRIBUTES &&
           ::CopyFileW(BesideModule(L"standin.mdb").c_str(), dst.c_str(), TRUE) != 0;
    }
    Log(std::wstring(L"answer ") + (ok ? L"success" : L"failure"));
    if (ok) return S_OK;
    if (failure) {
      *failure = {};
      failure->scode = E_FAIL;
      failure->bstrSource = ::SysAllocString(L"DAO.DBEngine");
      failure->bstrDescription = ::SysAllocString(L"stand-in failure");
    }
    return DISP_E_EXCEPTION;
  }

 private:
  std::atomic<long> refs_{1};
};

// The licensed class factory: no design licence on this machine, so plain
// creation is refused and only the run-time key opens it.
class Factory final : public IClassFactory2 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory || iid == IID_IClassFactory2) {
      *out = static_cast<IClassFactory2*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
    *out = nullptr;
    Log(L"create refused: not licensed");
    return CLASS_E_NOTLICENSED;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetLicInfo(LICINFO* info) override {
    info->cbLicInfo = sizeof(LICINFO);
    info->fRuntimeKeyAvail = TRUE;
    info->fLicVerified = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RequestLicKey(DWORD, BSTR* key) override {
    *key = nullptr;
    return CLASS_E_NOTLICENSED;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceLic(IUnknown* outer, IUnknown*, REFIID iid, BSTR key,
                                              void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!key || std::wstring(key, ::SysStringLen(key)) != kRuntimeLicenceKey) {
      Log(L"create refused: wrong licence key");
      return CLASS_E_NOTLICENSED;
    }
    Log(L"create with the run-time licence");
    auto* engine = new Engine;
    const HRESULT hr = engine->QueryInterface(iid, out);
    engine->Release();
    return hr;
  }
};

Factory g_factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (clsid != kDbEngineClass) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return g_factory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(g_module, path, MAX_PATH);
  const std::wstring server = std::wstring(kClassKey) + L"\\InprocServer32";
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  const wchar_t apartment[] = L"Apartment";
  LONG rc = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                             static_cast<DWORD>((::lstrlenW(path) + 1) * sizeof(wchar_t)));
  if (rc == ERROR_SUCCESS) {
    rc = ::RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(apartment), sizeof(apartment));
  }
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
  const LONG rc = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}
