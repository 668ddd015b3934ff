/*
 * Builds GET requests and starts them with a client that passes the end of the request on to its
 * delegate. Ownership of the delegate moves from the caller through StartGetRequest into the
 * client.
 */
#include "net/request_client.h"

#include <utility>

namespace dz {

namespace netrequest {

RequestClient::RequestClient(std::unique_ptr<Delegate> delegate) : delegate_(std::move(delegate)) {}

void RequestClient::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
  if (delegate_)
    delegate_->OnRequestComplete(this);
}

CefRefPtr<CefRequest> MakeGetRequest(const std::wstring& url) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  if (!request)
    return nullptr;
  request->SetURL(url);
  request->SetMethod(L"GET");
  request->SetFlags(UR_FLAG_ALLOW_STORED_CREDENTIALS);
  return request;
}

CefRefPtr<CefURLRequest> StartGetRequest(const std::wstring& url,
                                         std::unique_ptr<RequestClient::Delegate> delegate) {
  CefRefPtr<CefRequest> request = MakeGetRequest(url);
  // The delegate is still owned by the parameter here, so it is destroyed without being told.
  if (!request)
    return nullptr;
  CefRefPtr<RequestClient> client(new RequestClient(std::move(delegate)));
  // The null context selects the global one.
  return CefURLRequest::Create(request, client.get(), nullptr);
}

}  // namespace netrequest

}  // namespace dz
