// HttpClient: building a client, and sending through the I/O loop either
// from a coroutine (resumed on its own executor) or from a blocking thread.
#include <future>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include "net/curl_global.h"
#include "net/curl_options.h"
#include "net/http.h"
#include "net/http_transfer.h"
#include "net/io_loop.h"

namespace qelvarn::net {

namespace asio = boost::asio;
using detail::IoLoop;
using detail::Job;
using detail::make_job;

namespace {

// Runs a job on the I/O loop; the handler gets the finished job, on its own
// associated executor.
template <class Token>
auto async_run(std::shared_ptr<Job> job, Token&& token) {
  // async_initiate fits the launch to any completion token; with use_awaitable the initiating
  // lambda runs once the coroutine awaits, and the handler later receives the finished job.
  return asio::async_initiate<Token, void(std::shared_ptr<Job>)>(
      [](auto handler, std::shared_ptr<Job> job) {
        using Handler = decltype(handler);
        // The handler sits behind a shared_ptr because on_done is a std::function, which must be
        // copyable, while a completion handler may be move-only.
        auto h = std::make_shared<Handler>(std::move(handler));
        // The continuation is posted to the handler's own executor (the runtime's executor when it
        // has none), so the awaiting coroutine resumes there and never on the I/O thread.
        auto ex = asio::get_associated_executor(*h, rt::executor());
        // Only a weak reference is captured: on_done is stored inside the job, and a strong one
        // would make the job own itself.
        std::weak_ptr<Job> weak = job;
        job->on_done = [h, ex, weak]() {
          // The lock is taken when on_done runs, before the post, so the posted closure keeps the
          // job alive until the handler has it.
          asio::post(ex, [h, j = weak.lock()]() mutable { std::move(*h)(std::move(j)); });
        };
        // A job whose result is already set never reaches the I/O loop, yet it still completes
        // through the same posted handler, never inline.
        if (job->result) {  // failed before it could start
          auto done = std::move(job->on_done);
          done();
          return;
        }
        // From here the loop owns the job and calls on_done when the transfer ends.
        IoLoop::instance().submit(std::move(job));
      },
      token, std::move(job));
}

// Waits on the calling thread for a job to finish.
void run_blocking_job(const std::shared_ptr<Job>& job) {
  if (job->result) return;
  // The promise is held by a shared_ptr because it is move-only and on_done has to be copyable.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  job->on_done = [done] { done->set_value(); };
  IoLoop::instance().submit(job);
  // The calling thread waits until the I/O thread calls on_done; run on the I/O thread itself,
  // this wait would never end.
  finished.wait();
}

}  // namespace

Result<std::shared_ptr<HttpClient>, HttpError> HttpClient::build(Options options) {
  // libcurl's global setup has to come before curl_share_init.
  detail::curl_global_once();
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  impl->share = curl_share_init();
  if (!impl->share) return Err(HttpError::builder("cannot create the connection cache"));
  // The && chain stops at the first failing option. The lock callbacks receive impl as their user
  // data, and the three shared kinds are the connection cache, DNS cache and TLS sessions that
  // every transfer of this client reuses.
  bool ok = set_share_option<CURLSHOPT_LOCKFUNC>(impl->share, &Impl::lock_cb) == CURLSHE_OK &&
            set_share_option<CURLSHOPT_UNLOCKFUNC>(impl->share, &Impl::unlock_cb) == CURLSHE_OK &&
            set_share_option<CURLSHOPT_USERDATA>(impl->share, impl.get()) == CURLSHE_OK &&
            set_share_option<CURLSHOPT_SHARE>(impl->share, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            set_share_option<CURLSHOPT_SHARE>(impl->share, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            set_share_option<CURLSHOPT_SHARE>(impl->share, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return Err(HttpError::builder("cannot configure the connection cache"));
  return std::make_shared<HttpClient>(std::move(impl));
}

const HttpClient::Options& HttpClient::options() const { return impl_->options; }

Result<Response, HttpError> HttpClient::send_blocking(const Request& request) const {
  auto job = make_job(impl_, request, std::nullopt);
  run_blocking_job(job);
  // The job's result carries only the head; the body that was read sits apart in job->body.
  if (!*job->result) return Err(std::move(*job->result).error());
  return Response{std::move(*job->result).value(), std::move(job->body)};
}

Result<ResponseHead, HttpError> HttpClient::send_streaming_blocking(const Request& request,
                                                                   StreamHandler handler) const {
  auto job = make_job(impl_, request, std::move(handler));
  run_blocking_job(job);
  // A streamed answer returns only its head, since the handler has already taken the body.
  return std::move(*job->result);
}

rt::Task<Result<Response, HttpError>> HttpClient::send(Request request) const {
  auto job = make_job(impl_, std::move(request), std::nullopt);
  auto op = async_run(std::move(job), asio::use_awaitable);
  // The coroutine resumes on its own executor with the finished job.
  std::shared_ptr<Job> done = co_await std::move(op);
  if (!*done->result) co_return Err(std::move(*done->result).error());
  co_return Response{std::move(*done->result).value(), std::move(done->body)};
}

rt::Task<Result<ResponseHead, HttpError>> HttpClient::send_streaming(Request request, StreamHandler handler) const {
  auto job = make_job(impl_, std::move(request), std::move(handler));
  auto op = async_run(std::move(job), asio::use_awaitable);
  std::shared_ptr<Job> done = co_await std::move(op);
  co_return std::move(*done->result);
}

}  // namespace qelvarn::net
