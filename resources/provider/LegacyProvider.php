<?php

namespace App\Providers;

use Illuminate\Support\ServiceProvider;
use Throwable;

/**
 * Reports each request to Tallowick on this machine: the request, application boot and
 * its database queries, sent as JSON over UDP to 127.0.0.1:49173. Local environment only.
 */
class TallowickServiceProvider extends ServiceProvider
{
    public const VERSION = '0.1.0';

    private ?string $trace = null;
    private ?string $root = null;
    private float $start = 0;
    private array $spans = [];

    public function register(): void
    {
        try {
            if (! $this->app->environment('local') || $this->app->runningInConsole()) {
                return;
            }
            $this->trace = bin2hex(random_bytes(16));
            $this->root = bin2hex(random_bytes(8));
            $this->start = (defined('LARAVEL_START') ? LARAVEL_START : microtime(true)) * 1e6;
            $this->app->booted(function () {
                $this->add('boot', 'Boot', $this->start, microtime(true) * 1e6 - $this->start);
            });
            $this->app->terminating(function () {
                $this->send();
            });
        } catch (Throwable) {
            $this->trace = null;
        }
    }

    public function boot(): void
    {
        if ($this->trace === null) {
            return;
        }
        try {
            $events = $this->app->make('events');
            $events->listen('Illuminate\Database\Events\QueryExecuted', function ($event) {
                $duration = (float) $event->time * 1000;
                $this->add('sql', (string) $event->sql, microtime(true) * 1e6 - $duration, $duration,
                    ['connection' => (string) $event->connectionName]);
            });
            $events->listen('Illuminate\Foundation\Http\Events\RequestHandled', function ($event) {
                $this->spans[] = $this->span($this->root, null, 'request',
                    $event->request->getMethod().' '.$event->request->getPathInfo(),
                    $this->start, microtime(true) * 1e6 - $this->start,
                    ['status' => (int) $event->response->getStatusCode()]);
            });
        } catch (Throwable) {
        }
    }

    private function add(string $kind, string $name, float $start, float $duration, array $extra = []): void
    {
        if (count($this->spans) < 500) {
            $this->spans[] = $this->span(bin2hex(random_bytes(8)), $this->root, $kind, $name, $start, $duration, $extra);
        }
    }

    private function span(string $id, ?string $parent, string $kind, string $name, float $start, float $duration, array $extra): array
    {
        $span = ['trace' => $this->trace, 'id' => $id];
        if ($parent !== null) {
            $span['parent'] = $parent;
        }

        return array_merge($span, [
            'app' => substr((string) config('app.name', 'Laravel'), 0, 100) ?: 'Laravel',
            'name' => substr($name, 0, 260) ?: $kind,
            'kind' => $kind,
            'start' => $start,
            'duration' => max(0.0, $duration),
            'omitted' => 0,
        ], $extra);
    }

    private function send(): void
    {
        try {
            $socket = @stream_socket_client('udp://127.0.0.1:49173', $code, $message, 1);
            if ($socket === false) {
                return;
            }
            foreach (array_chunk($this->spans, 20) as $chunk) {
                @fwrite($socket, (string) json_encode($chunk, JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE));
            }
            @fclose($socket);
        } catch (Throwable) {
        }
        $this->spans = [];
    }
}
