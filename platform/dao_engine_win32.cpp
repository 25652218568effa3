#ifdef _WIN32

#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>

#include "platform/desktop_win32.h"

namespace platform {
namespace {

// DAO 3.6: the DBEngine class and its _DBEngine interface.
constexpr CLSID kDbEngineClass = {
    0x00000100, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
constexpr IID kDbEngineInterface = {
    0x00000021, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
constexpr DWORD kServerKinds = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// DAO's run-time licence key. Where only DAO's run-time is installed its class
// factory creates a DBEngine for a program that presents this key, as every
// program built on DAO does; it is a public string, not a secret.
constexpr wchar_t kDaoRuntimeLicenceKey[] = L"mbmabptebkjcdlgtjmskjwtsdhjbmkmwtrak";

// A DBEngine answering `iid`: created plainly, or through the licensed class
// factory when the plain creation says the machine holds no design licence.
HRESULT CreateDbEngine(REFIID iid, void** object) {
  *object = nullptr;
  HRESULT hr = ::CoCreateInstance(kDbEngineClass, nullptr, kServerKinds, iid, object);
  if (hr != CLASS_E_NOTLICENSED) return hr;
  *object = nullptr;
  IClassFactory2* factory = nullptr;
  hr = ::CoGetClassObject(kDbEngineClass, kServerKinds, nullptr, IID_IClassFactory2,
                          reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  BSTR key = ::SysAllocString(kDaoRuntimeLicenceKey);
  hr = key ? factory->CreateInstanceLic(nullptr, nullptr, iid, key, object) : E_OUTOFMEMORY;
  ::SysFreeString(key);
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

// An argument left out: how automation marks an optional parameter as omitted.
VARIANT Missing() {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

class DaoEngine final : public DatabaseEngine {
 public:
  DaoEngine(IDispatch* engine, DISPID compact) : engine_(engine), compact_(compact) {}
  ~DaoEngine() override { engine_->Release(); }
  DaoEngine(const DaoEngine&) = delete;
  DaoEngine& operator=(const DaoEngine&) = delete;

  // CompactDatabase(SrcName, DstName, [DstLocale], [Options], [SrcLocale]).
  bool CompactDatabase(const std::wstring& src_name, const std::wstring& dst_name) override {
    BSTR src = ::SysAllocStringLen(src_name.data(), static_cast<UINT>(src_name.size()));
    BSTR dst = ::SysAllocStringLen(dst_name.data(), static_cast<UINT>(dst_name.size()));
    if (!src || !dst) {
      ::SysFreeString(src);
      ::SysFreeString(dst);
      return false;
    }
    // Automation takes the arguments last first.
    VARIANT args[5] = {Missing(), Missing(), Missing(), {}, {}};
    ::VariantInit(&args[3]);
    args[3].vt = VT_BSTR;
    args[3].bstrVal = dst;
    ::VariantInit(&args[4]);
    args[4].vt = VT_BSTR;
    args[4].bstrVal = src;
    DISPPARAMS params = {args, nullptr, 5, 0};
    EXCEPINFO failure = {};
    UINT bad_argument = 0;
    const HRESULT hr = engine_->Invoke(compact_, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                       &params, nullptr, &failure, &bad_argument);
    ::SysFreeString(failure.bstrSource);
    ::SysFreeString(failure.bstrDescription);
    ::SysFreeString(failure.bstrHelpFile);
    ::SysFreeString(src);
    ::SysFreeString(dst);
    return SUCCEEDED(hr);
  }

 private:
  IDispatch* engine_;
  DISPID compact_;
};

class DaoEngineFactory final : public EngineFactory {
 public:
  std::unique_ptr<DatabaseEngine> CreateEngine() override {
    // _DBEngine is a dual interface: its first slots are IDispatch's.
    void* object = nullptr;
    HRESULT hr = CreateDbEngine(kDbEngineInterface, &object);
    if (FAILED(hr)) hr = CreateDbEngine(IID_IDispatch, &object);
    if (FAILED(hr) || !object) return nullptr;
    auto* engine = static_cast<IDispatch*>(object);
    wchar_t name[] = L"CompactDatabase";
    LPOLESTR names[] = {name};
    DISPID compact = DISPID_UNKNOWN;
    if (FAILED(engine->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &compact))) {
      engine->Release();
      return nullptr;
    }
    return std::make_unique<DaoEngine>(engine, compact);
  }
};

}  // namespace

std::unique_ptr<EngineFactory> MakeDaoEngineFactory() {
  return std::make_unique<DaoEngineFactory>();
}

}  // namespace platform

#endif  // _WIN32
