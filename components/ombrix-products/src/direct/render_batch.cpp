// The direct batch on render threads, results put back in planned order.
#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/orchestrator.hpp"
#include "ombrix_products/render_window.hpp"

namespace ombrix_products::direct {

namespace {

// The recipes on render threads: each thread takes the next recipe not yet taken, so a thread
// that drew cheap maps goes on to the next instead of idling beside one with dear ones. A failed
// recipe does not stop the others; the failure of the earliest failed recipe is the batch's.
class RecipeQueue {
 public:
  RecipeQueue(const std::vector<PlannedDirectRecipe>& planned, const std::vector<const DirectRenderInputs*>& inputs)
      : planned_(planned), inputs_(inputs), slots_(planned.size()) {}

  void work() noexcept {
    for (;;) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= planned_.size()) return;
      try {
        slots_[index] = render_direct_recipe(*inputs_[index], planned_[index]);
      } catch (const std::exception& e) {
        fail(index, e.what(), false);
      } catch (...) {
        fail(index, {}, true);  // not an error object: the worker's equivalent of an abort
      }
    }
  }

  void fail_to_start(std::size_t index, const std::string& what) { fail(index, what, false); }

  std::vector<DirectRenderedRecipe> take() {
    if (failure_) {
      if (failure_->aborted) throw ProductsError::other("parallel direct render worker panicked");
      throw ProductsError::other(fmt::format("failed rendering recipe '{}': {}",
                                             planned_[failure_->index].recipe->slug, failure_->what));
    }
    std::vector<DirectRenderedRecipe> rendered;
    rendered.reserve(slots_.size());
    for (auto& slot : slots_) {
      if (!slot) throw ProductsError::other("parallel direct render worker dropped a recipe result");
      rendered.push_back(std::move(*slot));
    }
    return rendered;
  }

 private:
  struct Failure {
    std::size_t index;
    std::string what;
    bool aborted;
  };

  void fail(std::size_t index, std::string what, bool aborted) noexcept {
    std::lock_guard lock(mutex_);
    if (!failure_ || index < failure_->index) {
      try {
        failure_ = Failure{index, std::move(what), aborted};
      } catch (...) {
        failure_ = Failure{index, {}, true};
      }
    }
  }

  const std::vector<PlannedDirectRecipe>& planned_;
  const std::vector<const DirectRenderInputs*>& inputs_;
  std::vector<std::optional<DirectRenderedRecipe>> slots_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::optional<Failure> failure_;
};

}  // namespace

std::vector<DirectRenderedRecipe> render_direct_recipes_on(const std::vector<PlannedDirectRecipe>& planned,
                                                           const std::vector<const DirectRenderInputs*>& inputs,
                                                           std::size_t threads) {
  const std::size_t count = planned.size();
  if (inputs.size() != count) throw ProductsError::other("direct batch: one set of render inputs per recipe");
  threads = std::min(threads, count);
  if (threads < 2) {
    std::vector<DirectRenderedRecipe> rendered;
    rendered.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rendered.push_back(render_direct_recipe(*inputs[i], planned[i]));
    return rendered;
  }
  RecipeQueue queue(planned, inputs);
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t k = 0; k < threads; ++k) {
      try {
        workers.emplace_back([&queue] { queue.work(); });
      } catch (const std::system_error& e) {
        // The started workers draw every recipe and end before the scope closes.
        queue.fail_to_start(0, e.what());
        break;
      }
    }
  }  // every worker joined here
  return queue.take();
}

std::vector<DirectRenderedRecipe> render_direct_recipes_on(const std::vector<PlannedDirectRecipe>& planned,
                                                           const DirectRenderInputs& inputs, std::size_t threads) {
  return render_direct_recipes_on(planned, std::vector<const DirectRenderInputs*>(planned.size(), &inputs), threads);
}

std::vector<DirectRenderedRecipe> render_direct_recipes(const std::vector<PlannedDirectRecipe>& planned,
                                                        const std::vector<const DirectRenderInputs*>& inputs) {
  // One recipe never asks for threads.
  const std::size_t threads =
      planned.size() > 1 && !inputs.empty() ? render_window_size(planned.size(), inputs.front()->request.render_threads)
                                            : 1;
  return render_direct_recipes_on(planned, inputs, threads);
}

std::vector<DirectRenderedRecipe> render_direct_recipes(const std::vector<PlannedDirectRecipe>& planned,
                                                        const DirectRenderInputs& inputs) {
  return render_direct_recipes(planned, std::vector<const DirectRenderInputs*>(planned.size(), &inputs));
}

}  // namespace ombrix_products::direct
